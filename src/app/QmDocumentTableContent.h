#pragma once

#include <QPointer>
#include <QSplitter>

#include <memory>

class QLabel;
class QListWidget;
class ZEBelvoraLibrary;
class ZEBelvoraWindowController;
class ZEDocumentListViewController;

// The interim main content of a library window until the sidebar tree exists: the document list
// of all documents, and the user-visible log below it. The window's status
// bar shows the count and the library's state. Installed as the window controller's content
// factory by the application (qmInstallDocumentTableContent()).
//
// Thread: GUI thread.
class QmDocumentTableContent : public QSplitter
{
    Q_OBJECT
public:
    QmDocumentTableContent(
        const std::shared_ptr<ZEBelvoraLibrary> &library, ZEBelvoraWindowController *controller);
    ~QmDocumentTableContent() override;

    int documentCount() const;

private:
    void refresh();
    void refreshLog();

    std::weak_ptr<ZEBelvoraLibrary> m_library;
    ZEBelvoraWindowController *m_controller;
    ZEDocumentListViewController *m_list = nullptr;
    QListWidget *m_log = nullptr;
    QPointer<QLabel> m_status; // in the window's status bar
};

void qmInstallDocumentTableContent();
