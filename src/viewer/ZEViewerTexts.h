#pragma once

// Adds the texts of the PDF pane (English and German) to the localisation tables. Once, on the
// GUI thread, before the first pane is made.
void qmInstallViewerTexts();
