#pragma once

class QWidget;
class ZEDocumentListViewController;

// Until the document detail view hosts it, the info sidebar lives in a dock of the library window
// and follows the document list: one selected document is shown, anything else shows nothing.
// Installs the document list factory that connects each list to the dock of its window.
void qmInstallInfoSidebarDock();
// Connects one list to the info dock of the window it is shown in (made on first use).
void qmConnectInfoSidebar(ZEDocumentListViewController *list);
