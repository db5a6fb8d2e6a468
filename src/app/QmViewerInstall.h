#pragma once

// Installs the document viewer: the detail view of one selected document in the pane beside the
// document list, with the info sidebar in its slot (confirm goes to the list that shows it).
void qmInstallViewer();
