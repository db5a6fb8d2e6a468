#include "QmMainWindow.h"

#include "QmDocumentTableModel.h"

#include "foundation/AppInfo.h"
#include "foundation/UserLogStore.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "sync/QmSyncManager.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QListWidget>
#include <QMenuBar>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QStatusBar>
#include <QTableView>

#include "uikit/ZETableView.h"
#include <QToolBar>

QmMainWindow::QmMainWindow(std::shared_ptr<ZEBelvoraLibrary> library, QWidget *parent) : ZEWindow(parent)
{
    resize(1100, 720);
    m_table = new ZETableView(this);
    m_table->setTabularColumns({3}); // amounts in figures of equal width
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    setCentralWidget(m_table);

    QMenu *libraryMenu = menuBar()->addMenu(tr("&Library"));
    QAction *add = libraryMenu->addAction(tr("New Document"), this, &QmMainWindow::newDocument);
    add->setShortcut(QKeySequence::New);
    libraryMenu->addSeparator();
    QAction *sync = libraryMenu->addAction(tr("Sync Now"), this, [this] { m_library->doSync(); });
    sync->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    libraryMenu->addAction(tr("Rebuild Local Database"), this, [this] { m_library->doSyncFull(); });
    libraryMenu->addAction(tr("Verify Library"), this, [this] { m_library->verifyLibraryIntegrity(); });
    libraryMenu->addSeparator();
    libraryMenu->addAction(tr("Quit"), this, &QWidget::close)->setShortcut(QKeySequence::Quit);

    QToolBar *toolbar = addToolBar(tr("Library"));
    toolbar->setMovable(false);
    toolbar->addAction(add);
    toolbar->addAction(sync);

    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    // The user-visible log of the library: sync results, warnings and errors.
    auto *dock = new QDockWidget(tr("Log"), this);
    dock->setObjectName(QStringLiteral("log"));
    m_log = new QListWidget(dock);
    dock->setWidget(m_log);
    addDockWidget(Qt::BottomDockWidgetArea, dock);

    // Refresh after local saves and after every applied round of other devices' changes.
    for (const QString &name : {qm_didUpdateRecords, qm_didFinishStartupSync})
        QmNotificationCenter::defaultCenter().addObserver(name, this, [this](const QmNotification &) { refresh(); });
    setLibrary(std::move(library));
}

void QmMainWindow::setLibrary(std::shared_ptr<ZEBelvoraLibrary> library)
{
    disconnect(m_logConnection);
    disconnect(m_stateConnection);
    m_library = std::move(library);
    setWindowTitle(QFileInfo(m_library->fileURL().toLocalFile().chopped(1)).completeBaseName() + QStringLiteral(" — ")
                   + foundation::applicationName() + QLatin1Char(' ') + foundation::applicationVersion());
    auto *old = m_model;
    m_model = new QmDocumentTableModel(m_library->moc(), this);
    m_table->setModel(m_model);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    delete old;
    m_stateConnection = connect(m_library.get(), &ZEBelvoraLibrary::stateChanged, this, [this] { refresh(); });
    m_logConnection = connect(m_library->userLog(), &UserLogStore::entriesChanged, this, &QmMainWindow::refreshLog);
    refresh();
    refreshLog();
}

void QmMainWindow::refreshLog()
{
    m_log->clear();
    const auto &entries = m_library->userLog()->entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QString level = it->level == UserLogLevel::error ? tr("Error") : it->level == UserLogLevel::warn ? tr("Warning") : tr("Info");
        m_log->addItem(QStringLiteral("%1  %2  %3").arg(QLocale().toString(it->date.toLocalTime().time(), QLocale::ShortFormat), level, it->message));
    }
}

QmMainWindow::~QmMainWindow() { QmNotificationCenter::defaultCenter().removeObservers(this); }

void QmMainWindow::refresh()
{
    if (!m_library->moc())
        return; // closed (a rebuild is reopening the package)
    m_model->reload();
    const QString state = libraryStateText(m_library->libraryState());
    const QString client = m_library->sync() ? m_library->sync()->localClientId() : QString();
    m_status->setText(tr("%1 documents · %2 · device log %3").arg(m_model->rowCount()).arg(state, client.left(8)));
}

void QmMainWindow::newDocument()
{
    if (!m_library->isReady() || !m_library->moc())
        return;
    bool ok = false;
    const QString title = QInputDialog::getText(this, tr("New Document"), tr("Title:"), QLineEdit::Normal, QString(), &ok);
    if (!ok || title.trimmed().isEmpty())
        return;
    auto *doc = dynamic_cast<DocumentSchema *>(
        BaseSchema::qmCreateRecord(m_library->moc(), QStringLiteral("DocumentSchema"), {}, title.trimmed()));
    if (doc)
        doc->setDayDate(QDate::currentDate().startOfDay());
    m_library->moc()->qmSaveAndHandleError();
}

void QmMainWindow::closeEvent(QCloseEvent *event)
{
    if (m_library->moc())
        m_library->moc()->qmSaveAndHandleError();
    m_library->close();
    ZEWindow::closeEvent(event);
}
