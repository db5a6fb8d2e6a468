#pragma once

#include "uikit/ZEWindow.h"

#include <memory>

class QLabel;
class QListWidget;
class ZETableView;
class QmDocumentTableModel;
class ZEBelvoraLibrary;

// The library window: the documents of the open library, a new-document and a sync command, and
// the sync state in the status bar.
class QmMainWindow : public ZEWindow
{
    Q_OBJECT
public:
    explicit QmMainWindow(std::shared_ptr<ZEBelvoraLibrary> library, QWidget *parent = nullptr);
    ~QmMainWindow() override;

    // Shows another open library (after a rebuild opened the package again).
    void setLibrary(std::shared_ptr<ZEBelvoraLibrary> library);
    ZEBelvoraLibrary *libraryDocument() const { return m_library.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();
    void refreshLog();
    void newDocument();

    std::shared_ptr<ZEBelvoraLibrary> m_library;
    QmDocumentTableModel *m_model = nullptr;
    ZETableView *m_table = nullptr;
    QLabel *m_status = nullptr;
    QListWidget *m_log = nullptr;
    QMetaObject::Connection m_logConnection, m_stateConnection;
};
