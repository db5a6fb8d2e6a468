#include "QmMainWindow.h"

#include "QmDocumentTableModel.h"

#include "foundation/AppInfo.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "sync/QmSyncManager.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

QmMainWindow::QmMainWindow(std::shared_ptr<ZEBelvoraLibrary> library, QWidget *parent)
    : QMainWindow(parent), m_library(std::move(library))
{
    setWindowTitle(QFileInfo(m_library->fileURL().toLocalFile().chopped(1)).completeBaseName() + QStringLiteral(" — ")
                   + foundation::applicationName() + QLatin1Char(' ') + foundation::applicationVersion());
    resize(1100, 720);

    m_model = new QmDocumentTableModel(m_library->moc(), this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    setCentralWidget(m_table);

    QToolBar *toolbar = addToolBar(tr("Library"));
    toolbar->setMovable(false);
    QAction *add = toolbar->addAction(tr("New Document"), this, &QmMainWindow::newDocument);
    add->setShortcut(QKeySequence::New);
    QAction *sync = toolbar->addAction(tr("Sync Now"), this, [this] {
        if (m_library->isReady() && m_library->sync())
            m_library->sync()->triggerSyncImmediate(QStringLiteral("Manual forced trigger"));
    });
    sync->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));

    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    // Refresh after local saves and after every applied round of other devices' changes.
    for (const QString &name : {qm_didUpdateRecords, qm_didFinishStartupSync})
        QmNotificationCenter::defaultCenter().addObserver(name, this, [this](const QmNotification &) { refresh(); });
    connect(m_library.get(), &ZEBelvoraLibrary::stateChanged, this, [this] { refresh(); });
    refresh();
}

QmMainWindow::~QmMainWindow() { QmNotificationCenter::defaultCenter().removeObservers(this); }

void QmMainWindow::refresh()
{
    m_model->reload();
    const QString state = libraryStateText(m_library->libraryState());
    const QString client = m_library->sync() ? m_library->sync()->localClientId() : QString();
    m_status->setText(tr("%1 documents · %2 · device log %3").arg(m_model->rowCount()).arg(state, client.left(8)));
}

void QmMainWindow::newDocument()
{
    if (!m_library->isReady())
        return;
    bool ok = false;
    const QString title = QInputDialog::getText(this, tr("New Document"), tr("Title:"), QLineEdit::Normal, QString(), &ok);
    if (!ok || title.trimmed().isEmpty())
        return;
    BaseSchema *doc = BaseSchema::qmCreateRecord(m_library->moc(), QStringLiteral("DocumentSchema"), {}, title.trimmed());
    doc->setValue(QStringLiteral("date"), QDateTime(QDate::currentDate(), QTime(0, 0), Qt::UTC));
    m_library->moc()->qmSaveAndHandleError();
}

void QmMainWindow::closeEvent(QCloseEvent *event)
{
    m_library->moc()->qmSaveAndHandleError();
    m_library->close();
    event->accept();
}
