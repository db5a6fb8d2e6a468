#pragma once

// Installs the library window's content: the sidebar and its main area, in the split layout or the
// classic one, for a library whose store is open.
void qmInstallMainViewContent();
