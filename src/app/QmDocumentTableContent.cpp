/*
 * Stacks the document list over the user log and keeps a label in the window's status bar in step
 * with both the list's row count and the library's state. Model resets and library state changes
 * lead to refresh(), log changes to refreshLog(). Both go through a weak pointer and do nothing
 * once the library is gone. The factory installed at the end builds its content with
 * qmMakeMainView().
 */
#include "QmDocumentTableContent.h"

#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/UserLogStore.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "model/BaseSchema.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "sync/QmSyncManager.h"
#include "tree/ui/ZEMainSplitViewController.h"
#include "uikit/ZELocalization.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QStatusBar>

QmDocumentTableContent::QmDocumentTableContent(
    const std::shared_ptr<ZEBelvoraLibrary> &library, ZEBelvoraWindowController *controller)
    : QSplitter(Qt::Vertical)
    , m_library(library)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("documentTable"));
    m_list = new ZEDocumentListViewController(library, this);
    // The list takes its selection from a tree object. This one is made on the spot with a
    // predicate for active records, so no sidebar choice is needed.
    auto all = ZETreeObject::make(QStringLiteral("all"));
    all->predicate = qmPredicateActive();
    m_list->setRepresentedObject(all);
    addWidget(m_list);
    m_log = new QListWidget(this);
    m_log->setObjectName(QStringLiteral("log"));
    addWidget(m_log);
    // Extra height is shared about four to one: of 100 added pixels the list gets roughly 80 and
    // the log 20.
    setStretchFactor(0, 4);
    setStretchFactor(1, 1);

    // The list fetches on its own; the status line follows its rows.
    connect(m_list->arrayController(), &QAbstractItemModel::modelReset, this, &QmDocumentTableContent::refresh);
    connect(library.get(), &ZEBelvoraLibrary::stateChanged, this, &QmDocumentTableContent::refresh);
    connect(library->userLog(), &UserLogStore::entriesChanged, this, &QmDocumentTableContent::refreshLog);
    // The signals report later changes only, so the first state is filled in by hand.
    refresh();
    refreshLog();
}

QmDocumentTableContent::~QmDocumentTableContent()
{
    // Must happen here, while the list still exists: the base class deletes the child widgets
    // after this body.
    m_list->performDeinit();
}

int QmDocumentTableContent::documentCount() const
{
    return m_list->arrayController()->rowCount();
}

void QmDocumentTableContent::refresh()
{
    const auto library = m_library.lock();
    if (!library || !library->moc() || library->isClosingOrClosed())
        return;
    // The window may not exist yet when the constructor calls this, so the label is made by the
    // first call that finds one. It belongs to the status bar; if that deletes it, the QPointer
    // turns null.
    if (!m_status) {
        // A permanent label: menu hints would wipe a status message.
        ZEBelvoraWindow *window = m_controller->belvoraWindow();
        if (!window)
            return;
        m_status = new QLabel(window->statusBar());
        window->statusBar()->addWidget(m_status, 1);
    }
    m_status->setText(qmLocalized(QStringLiteral("library.status"))
                          .arg(m_list->arrayController()->rowCount())
                          .arg(libraryStateText(library->libraryState())));
}

void QmDocumentTableContent::refreshLog()
{
    const auto library = m_library.lock();
    if (!library)
        return;
    m_log->clear();
    const auto &entries = library->userLog()->entries();
    // Walked backwards, so the store's last entry stands at the top.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QString level = it->level == UserLogLevel::error ? tr("Error")
            : it->level == UserLogLevel::warn                  ? tr("Warning")
                                                               : tr("Info");
        // One arg call fills all three places in a single pass, so a message that itself contains
        // %2 is shown unchanged.
        m_log->addItem(QStringLiteral("%1  %2  %3")
                           .arg(QLocale().toString(it->date.toLocalTime().time(), QLocale::ShortFormat),
                               level, it->message));
    }
}

void qmInstallDocumentTableContent()
{
    ZEBelvoraWindowController::setContentFactory([](const std::shared_ptr<ZEBelvoraLibrary> &library,
                                                     ZEBelvoraWindowController *controller) -> QWidget * {
        Q_UNUSED(controller);
        if (!library->moc())
            return nullptr;
        // The sidebar and its main area, in the split layout or the classic one.
        return qmMakeMainView(library.get());
    });
}
