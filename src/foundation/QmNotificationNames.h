#pragma once

// Names of the program's notifications (QmNotificationCenter). What each carries as object and user
// info, and when it is posted, is documented by its poster; most carry neither.

#include <QString>

// Import: after each imported document; user info "docUID" (text) and "session" (the import session).
inline const QString qm_didImportItem = QStringLiteral("qm_didImportItem");
// The library's search text or the filter bar changed.
inline const QString qm_didChangeSearchString = QStringLiteral("qm_didChangeSearchString");
// The watched-folder sources are about to change their list.
inline const QString qm_willUpdateWatchedFoldersList = QStringLiteral("qm_willUpdateWatchedFoldersList");
inline const QString qm_didChangeDocumentCount = QStringLiteral("qm_didChangeDocumentCount");
inline const QString qm_shouldCheckDocumentCount = QStringLiteral("qm_shouldCheckDocumentCount");
inline const QString qm_didChangeCurrencyUsed = QStringLiteral("qm_didChangeCurrencyUsed");
inline const QString qm_shouldUpdateView = QStringLiteral("qm_shouldUpdateView");
// Posted by the sync change collector and the user log; the sidebar recounts its badges.
inline const QString qm_shouldUpdateBadge = QStringLiteral("qm_shouldUpdateBadge");
inline const QString qm_shouldUpdatePDFView = QStringLiteral("qm_shouldUpdatePDFView");
// The state of the modifier keys changed in the library window.
inline const QString qm_shouldUpdateConfirmButton = QStringLiteral("qm_shouldUpdateConfirmButton");
inline const QString qm_shouldUpdateProgressUI = QStringLiteral("qm_shouldUpdateProgressUI");
inline const QString qm_shouldUpdateValueHighlights = QStringLiteral("qm_shouldUpdateValueHighlights");
// The application was deactivated: the open library saves itself.
inline const QString qm_shouldSaveDocument = QStringLiteral("qm_shouldSaveDocument");
inline const QString qm_shouldUpdateTableCell = QStringLiteral("qm_shouldUpdateTableCell");
inline const QString qm_shouldSelectDocumentByUID = QStringLiteral("qm_shouldSelectDocumentByUID");
inline const QString qm_shouldPerformPayment = QStringLiteral("qm_shouldPerformPayment");
// The start-up sync round has replayed every device's new transactions.
inline const QString qm_didFinishStartupSync = QStringLiteral("qm_didFinishStartupSync");
// An asset's loading state changed (user info "assetUrl", "state"), or its bytes became available.
inline const QString qm_assetLoadingStateDidChange = QStringLiteral("qm_assetLoadingStateDidChange");
inline const QString qm_assetDidChange = QStringLiteral("qm_assetDidChange");
inline const QString qm_didUpdateRecords = QStringLiteral("qm_didUpdateRecords");
inline const QString qm_didChangeRevisionSafetyMode = QStringLiteral("qm_didChangeRevisionSafetyMode");
inline const QString qm_didUpdateDocumentsSelection = QStringLiteral("qm_didUpdateDocumentsSelection");
inline const QString qm_shouldUpdateTree = QStringLiteral("qm_shouldUpdateTree");
inline const QString qm_shouldUpdateTreeCell = QStringLiteral("qm_shouldUpdateTreeCell");
inline const QString qm_shouldSelectTreeNode = QStringLiteral("qm_shouldSelectTreeNode");
inline const QString qm_setTreeNodeTitle = QStringLiteral("qm_setTreeNodeTitle");
inline const QString qm_showTreeItemPopover = QStringLiteral("qm_showTreeItemPopover");
inline const QString qm_didUpdateTreeNodeSelection = QStringLiteral("qm_didUpdateTreeNodeSelection");
inline const QString qm_shouldSelectFilter = QStringLiteral("qm_shouldSelectFilter");
// A scripting command asks every open library to start its local HTTP server.
inline const QString qm_startWebServer = QStringLiteral("qm_startWebServer");

// The open library's state changed (posted on the main thread); user info "state" and "oldState"
// (LibraryState as int: initializing 0, ready 1, closing 2, closed 3).
inline const QString ZELibraryStateDidChange = QStringLiteral("ZELibraryStateDidChange");
inline const QString ZELibraryStateKey_state = QStringLiteral("state");
inline const QString ZELibraryStateKey_oldState = QStringLiteral("oldState");

// The PDF document model: its bytes or its content (pages, annotations) changed; object = the document.
inline const QString SmartPDFDocumentBytesChanged = QStringLiteral("SmartPDFDocumentBytesChanged");
inline const QString SmartPDFDocumentContentChanged = QStringLiteral("SmartPDFDocumentContentChanged");

// The desktop's colour scheme or palette changed (posted by the user interface on the main thread).
inline const QString qm_interfaceThemeDidChange = QStringLiteral("qm_interfaceThemeDidChange");
