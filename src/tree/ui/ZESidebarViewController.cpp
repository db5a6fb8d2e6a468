/*
 * Runs the sidebar: shows the library's tree, follows changes while visible and carries out
 * commands on the nodes. The updater, built on the shared factory, announces new content, which
 * goes to the tree controller that holds the outline's rows and selection. addObservers() starts
 * the updater and the notifications and removeObservers() stops both, so they have to stay paired
 * with showing and hiding. Context menu items and window commands reach the action methods by
 * name, and many of these hand the work to ZETreeActions with the context from moc().
 */
#include "tree/ui/ZESidebarViewController.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "import/ZEImport.h"
#include "library/PasteboardHelper.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZELibraryActionTarget.h"
#include "model/BaseSchema.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"
#include "platform/desktop/QmLauncherEntry.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "tree/ZETreeActions.h"
#include "tree/ZETreeFactory.h"
#include "tree/ZETreeModel.h"
#include "tree/ZETreeUpdater.h"
#include "tree/ui/ZETreeCellDelegate.h"
#include "tree/ui/ZETreeController.h"
#include "tree/ui/ZETreeItemPopover.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZETableView.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using K = ZETreeObject::Kind;

// Q_INIT_RESOURCE must not be used inside a namespace, so this helper stands outside the anonymous
// one below. It makes the built-in files available from which installTexts() reads its tables.
static void initTreeUiResources()
{
    Q_INIT_RESOURCE(tree_ui);
}

namespace
{
bool askDelete(QWidget *parent, const QString &title)
{
    QMessageBox box(QMessageBox::Warning, QString(),
        qmLocalized(QStringLiteral("dialog.deleteMessage")).arg(title), QMessageBox::NoButton, parent);
    QPushButton *remove = box.addButton(qmLocalized(QStringLiteral("Delete")), QMessageBox::DestructiveRole);
    box.addButton(qmLocalized(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    // Runs a nested event loop until the user answers, so the tree and the library may change
    // before this returns. Comparing the clicked button makes Cancel and Escape both count as a
    // no.
    box.exec();
    return box.clickedButton() == remove;
}

// Tests answer the question themselves; none set: the message box.
std::function<bool(QWidget *, const QString &)> &deleteConfirmation()
{
    static std::function<bool(QWidget *, const QString &)> confirm;
    return confirm;
}

// The launcher's count is the process's: one entry for every window.
QmLauncherEntry &launcher()
{
    static QmLauncherEntry entry;
    return entry;
}

// An action's data comes before a "tag" property, and a sender with neither, or no sender, gives
// 0. An action whose data is 2 gives 2 whatever its property says.
int tagOf(QObject *sender)
{
    if (auto *action = qobject_cast<QAction *>(sender); action && action->data().isValid())
        return action->data().toInt();
    return sender ? sender->property("tag").toInt() : 0;
}

void installTexts()
{
    // The first sidebar loads the tables; later ones return at once.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    initTreeUiResources();
    for (const QString &language : { QStringLiteral("en"), QStringLiteral("de") })
        ZELocalization::addEntries(language,
            ZELocalization::readTableFile(QStringLiteral(":/tree/translations/%1.json").arg(language)));
}
} // namespace

void ZESidebarViewController::setDeleteConfirmation(std::function<bool(QWidget *, const QString &)> confirm)
{
    // Passing an empty function brings the message box back, since confirmDelete() tests whether
    // one is set.
    deleteConfirmation() = std::move(confirm);
}

bool ZESidebarViewController::confirmDelete(QWidget *parent, const QString &title)
{
    return deleteConfirmation() ? deleteConfirmation()(parent, title) : askDelete(parent, title);
}

ZESidebarViewController::ZESidebarViewController(
    ZEBelvoraLibrary *library, bool classic, QmDefaults *defaults, QWidget *parent)
    : QmViewController(parent, library)
    , m_defaults(defaults ? defaults : &QmDefaults::standard())
    , m_classic(classic)
    , m_factory(std::make_shared<ZETreeFactory>())
{
    // Has to come before the tool tips below, which are looked up by key in the tables this loads.
    installTexts();
    setObjectName(classic ? QStringLiteral("mainvc") : QStringLiteral("sidebar-vc"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new ZETreeView(this);
    m_view->setObjectName(QStringLiteral("sidebarOutline"));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setIndentation(14);
    m_view->setMenuDelegate(this);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!classic) {
        // The split layout's sidebar lies on the window's colour, like a source list.
        m_view->setAutoFillBackground(false);
        m_view->viewport()->setAutoFillBackground(false);
        m_view->setStyleSheet(QStringLiteral("QTreeView#sidebarOutline { background: transparent; }"));
        m_view->setContentsMargins(0, 8, 0, 8);
    }
    layout->addWidget(m_view, 1);
    m_treeController = new ZETreeController(m_view, m_defaults, this);
    // The cells get a function and not the context itself, because moc() turns null once the
    // library starts closing.
    m_treeController->cells()->setContextProvider([this] { return moc(); });
    if (library)
        m_treeController->setDropTarget(library->moc(), library->uid());

    // Progress, stop and the archive toggle share the 40 px strip below the outline.
    auto *strip = new QWidget(this);
    strip->setFixedHeight(40);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 4, 10, 4);
    m_archived = new QToolButton(strip);
    m_archived->setObjectName(QStringLiteral("archivedButton"));
    m_archived->setCheckable(true);
    m_archived->setAutoRaise(true);
    m_archived->setIcon(ZETreeCellDelegate::iconForImageName(QStringLiteral("TrashTemplate")));
    m_archived->setToolTip(qmLocalized(QStringLiteral("sidebar.hideArchived")));
    // Connected to clicked, not toggled: addObservers() and the toggle itself call setChecked(),
    // which would otherwise flip the stored setting again.
    connect(m_archived, &QToolButton::clicked, this, [this] { doToggleArchiveVisibility(m_archived); });
    m_progress = new QProgressBar(strip);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    // The bar and the stop button start hidden; handleProgress() shows them in place of the
    // archive button while an import runs.
    m_progress->hide();
    m_stop = new QToolButton(strip);
    m_stop->setObjectName(QStringLiteral("progressStop"));
    m_stop->setAutoRaise(true);
    m_stop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    m_stop->setToolTip(qmLocalized(QStringLiteral("sidebar.stopImport")));
    m_stop->hide();
    connect(m_stop, &QToolButton::clicked, this, [this] { doStopImport(m_stop); });
    row->addWidget(m_archived);
    row->addWidget(m_progress, 1);
    row->addWidget(m_stop);
    row->addStretch(0);
    layout->addWidget(strip);

    // Scrolling closes an open item popover once it has been quiet for 0.15 s.
    auto *scrollQuiet = new QTimer(this);
    scrollQuiet->setSingleShot(true);
    scrollQuiet->setInterval(150);
    // Each scroll step restarts the single-shot timer: steps at 0, 100 and 200 ms lead to one post
    // at about 350 ms. That post carries no node, which handleShowTreeItemPopover() takes as a
    // request to close.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, scrollQuiet, qOverload<>(&QTimer::start));
    connect(scrollQuiet, &QTimer::timeout, this,
        [] { QmNotificationCenter::defaultCenter().post(qm_showTreeItemPopover); });

    m_factory->setLibrary(library);
    m_updater = new ZETreeUpdater(m_factory, this);
    connect(m_updater, &ZETreeUpdater::treeContentChanged, this,
        [this] { m_treeController->setContent(m_updater->treeContent()); });
    connect(m_updater, &ZETreeUpdater::badgesUpdated, this, [this](qint64 unconfirmed) {
        m_treeController->model()->badgesChanged();
        // With several windows open, the sidebar that reported last sets the shared count.
        launcher().setCount(unconfirmed);
    });
}

ZESidebarViewController::~ZESidebarViewController()
{
    // Stops the updater and the notifications while the members their handlers use still exist.
    removeObservers();
    if (m_popover)
        delete m_popover;
    qmLog().debug(QStringLiteral("#deinit ZESidebarViewController"));
}

const QList<ZETreeObjectPtr> &ZESidebarViewController::treeContent() const
{
    return m_treeController->content();
}

ZETreeItemPopover *ZESidebarViewController::treeItemPopover() const
{
    return m_popover;
}

ZEBelvoraLibrary *ZESidebarViewController::belvoraLibrary() const
{
    return qobject_cast<ZEBelvoraLibrary *>(library());
}

// Gives null when there is no library or when it is closing or closed. Callers have to be ready
// for that, and code that runs later should ask again instead of keeping the pointer.
QmManagedObjectContext *ZESidebarViewController::moc() const
{
    ZEBelvoraLibrary *lib = belvoraLibrary();
    return lib && !lib->isClosingOrClosed() ? lib->moc() : nullptr;
}

void ZESidebarViewController::setupViewVisible()
{
    m_cancelled = false;
    // Looked up on showing and not in the constructor, where a sidebar without a parent would get
    // itself from window(). In another kind of window the cast gives null and this step is left
    // out.
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()))
        window->addSupplementalTarget(this);
    addObservers();
}

void ZESidebarViewController::cleanupViewVisible()
{
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()))
        window->removeSupplementalTarget(this);
    removeObservers();
}

void ZESidebarViewController::hideEvent(QHideEvent *event)
{
    if (event->spontaneous())
        return; // a minimised window keeps its tree work
    QmViewController::hideEvent(event);
}

void ZESidebarViewController::addObservers()
{
    m_cancelled = false;
    ZEBelvoraLibrary *lib = belvoraLibrary();
    m_factory->setLibrary(lib);
    m_updater->start();
    if (!lib) {
        qmLog().warning(QStringLiteral("addObservers: Library is nil"));
        return;
    }
    // Guards the registrations below: a second call without removeObservers() in between would
    // register each handler again.
    if (m_observing)
        return;
    m_observing = true;
    auto &center = QmNotificationCenter::defaultCenter();
    center.addObserver(qm_shouldSelectTreeNode, this, [this](const QmNotification &n) {
        const QVariant uid = n.userInfo.value(QStringLiteral("node"));
        // The type is checked exactly, because QVariant would turn a number into a string and pass
        // it off as a uid.
        if (uid.metaType() == QMetaType::fromType<QString>())
            handleSelectTreeNodeWithUID(uid.toString());
    });
    center.addObserver(
        qm_shouldUpdateProgressUI, this, [this](const QmNotification &n) { handleProgress(n.userInfo); });
    center.addObserver(qm_setTreeNodeTitle, this, [this](const QmNotification &n) {
        handleSetTreeNodeTitle(qobject_cast<ZETreeObject *>(n.object.data()));
    });
    center.addObserver(qm_showTreeItemPopover, this, [this](const QmNotification &n) {
        auto *node = qobject_cast<ZETreeObject *>(n.object.data());
        // Only the outline that sent it (or, without object, every sidebar) answers.
        if (node && n.userInfo.value(QStringLiteral("sender")).value<QObject *>() != m_view)
            return;
        const QRect anchor = n.userInfo.value(QStringLiteral("rect")).toRect();
        // The sidebar is held weakly, so the pending call does not depend on it staying open. The
        // node is held by a shared pointer, as a rebuild may drop it from the tree before the
        // timer fires.
        QPointer<ZESidebarViewController> self(this);
        ZETreeObjectPtr keep = node ? node->shared_from_this() : nullptr;
        // Shown after the posting code has returned.
        QTimer::singleShot(0, this, [self, keep, anchor] {
            if (self)
                self->handleShowTreeItemPopover(keep.get(), anchor);
        });
    });
    // Read when observing starts, since another window may have changed the setting while this
    // sidebar was hidden.
    if (LocalSchema *local = lib->settingsLocal())
        m_archived->setChecked(local->boolValue(QStringLiteral("lShowArchived")));
    else
        m_archived->setChecked(false);
}

// Can run on hiding and again from the destructor, so each step has to bear being repeated.
void ZESidebarViewController::removeObservers()
{
    QmNotificationCenter::defaultCenter().removeObservers(this);
    m_observing = false;
    if (m_updater)
        m_updater->stop();
}

void ZESidebarViewController::handleSelectTreeNodeWithUID(const QString &uid)
{
    // A request for the node that is already selected ends here and leaves the selection
    // untouched.
    const ZETreeObject *selected = m_treeController->selectedNode();
    if (selected && selected->uid() == uid)
        return;
    m_treeController->selectNodeByUID(uid);
}

void ZESidebarViewController::handleProgress(const QVariantMap &progress)
{
    // An empty map would read as 0 of 0, which counts as finished below and would hide the bar
    // during a running import.
    if (progress.isEmpty())
        return;
    const double max = progress.value(QStringLiteral("max")).toDouble();
    const double value = progress.value(QStringLiteral("value")).toDouble();
    // Indeterminate covers an import that has not advanced yet, one being stopped and one with a
    // single step; a range of 0 to 0 makes the bar show plain activity. With value 3 of 10 the bar
    // stands at 3; at 10 of 10 it hides and the archive button returns.
    const bool indeterminate = value == 0 || m_cancelled || max == 1;
    m_progress->setRange(0, indeterminate ? 0 : int(max));
    if (!indeterminate)
        m_progress->setValue(int(value));
    m_progress->setVisible(value < max);
    m_archived->setVisible(!(value < max));
    // After a stop request the button stays hidden, even if progress reports still come in.
    m_stop->setVisible(!(value >= max || m_cancelled));
}

void ZESidebarViewController::doStopImport(QObject *)
{
    // Set before the import is told to stop, because handleProgress() reads it for reports that
    // arrive in the meantime.
    m_cancelled = true;
    m_stop->hide();
    m_progress->setEnabled(false); // dimmed while the stop is under way
    ZEBelvoraLibrary *lib = belvoraLibrary();
    auto *import = lib ? dynamic_cast<ZEImport *>(lib->importModule()) : nullptr;
    if (!import)
        return;
    QPointer<ZESidebarViewController> self(this);
    import->stopAll([self] {
        // Whatever thread the import calls back on, the queued call on qApp moves the work to the
        // GUI thread, where widgets may be touched. The sidebar is tested there, as it may be gone
        // by then.
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (!self)
                    return;
    self->m_progress->hide();
    self->m_archived->show();
    self->m_stop->hide();
    self->m_progress->setEnabled(true);
    // Cleared last, so that the next import shows its stop button and a determinate bar again.
    self->m_cancelled = false;
},
            Qt::QueuedConnection);
});
}

// The notification reaches each observing sidebar. A node is accepted when this tree's index for
// its uid holds the very same object, so a node with an equal uid in another window's tree is
// turned away here.
void ZESidebarViewController::handleSetTreeNodeTitle(ZETreeObject *node)
{
    if (!node) {
        qmLog().warning(QStringLiteral("Invalid notification object for handleUpdateTreeNodeTitle"));
        return;
    }
    // Only nodes of this sidebar's tree.
    if (m_treeController->model()->indexForUid(node->uid()).internalPointer() != node)
        return;
    QmManagedObjectContext *context = moc();
    if (!context) {
        qmLog().warning(QStringLiteral("No moc in library for handleUpdateTreeNodeTitle"));
        return;
    }
    if (node->uid().isEmpty()) {
        qmLog().warning(QStringLiteral("Tree object missing uid or title"));
        return;
    }
    ZETreeActions::storeTitle(context, *node);
}

// ---- Context menu and validation ------------------------------------------------------------

std::optional<QMenu *> ZESidebarViewController::menuForView(QWidget *view, const QPoint &pos)
{
    // This makes an optional that holds a null menu, not an empty optional, so has_value() is true
    // for the caller.
    if (view != m_view)
        return nullptr;
    const QModelIndex index = m_view->indexAt(pos);
    // A click on an unselected row selects it first, so that the selection and the menu refer to
    // the same node. A row already selected is left alone, and one that cannot be selected still
    // gets its menu.
    if (index.isValid() && !m_view->selectionModel()->isSelected(index)
        && (index.flags() & Qt::ItemIsSelectable))
        m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // Kept for the action chosen later: doRenameFromMenu() works from the row, while archiving and
    // deleting work from m_contextNode.
    m_contextRow = m_treeController->rowForIndex(index);
    // Deferred deletion lets the previous menu finish any event it is still handling.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    ZETreeObject *node = m_treeController->model()->nodeForIndex(index);
    // Held weakly: if a rebuild drops the node while the menu is open, lock() gives null and the
    // action does nothing. A click beside the rows clears it, so no earlier node can be acted on.
    m_contextNode = node ? node->weak_from_this() : std::weak_ptr<ZETreeObject>();
    if (!node)
        return m_menu.data();
    QmManagedObjectContext *context = moc();
    // The record is looked up just for nodes whose title can be edited; for others, or without a
    // context, contextMenu() gets null.
    const BaseSchema *record
        = node->editableTitle && context ? BaseSchema::qmGetRecord(context, node->uid()) : nullptr;
    for (const ZETreeActions::MenuItem &item : ZETreeActions::contextMenu(*node, record)) {
        if (item.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(qmLocalized(item.title));
        // validateMenuItem() later reads the action's name from this property and the tag from the
        // action's data, which is also where tagOf() looks first.
        action->setProperty("action", item.action);
        if (item.tag)
            action->setData(item.tag);
        const QByteArray method = item.action;
        // The method is found by name at run time, so the menu item's action must match an
        // invokable method of this class taking one QObject *. Renaming such a method still
        // compiles, but its menu item then does nothing.
        connect(action, &QAction::triggered, this, [this, method, action] {
            QMetaObject::invokeMethod(this, method.constData(), Q_ARG(QObject *, action));
        });
    }
    return m_menu.data();
}

void ZESidebarViewController::updateMenuVisibility(QMenu *menu)
{
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            validateMenuItem(action);
}

void ZESidebarViewController::validateMenuItem(QAction *item) const
{
    // An action without the property did not come from menuForView() or validateAction() and keeps
    // its state.
    const QByteArray action = item->property("action").toByteArray();
    if (action.isEmpty())
        return;
    QmManagedObjectContext *context = moc();
    const SettingsSchema *settings = context ? SettingsSchema::qmSingleton(context) : nullptr;
    const bool pasteable = PasteboardHelper::shared()
        && PasteboardHelper::shared()->containsSupportedType(QApplication::clipboard()->mimeData());
    const ZETreeActions::ItemState state = ZETreeActions::validate(
        action, item->data().toInt(), settings, m_defaults->intValue(QStringLiteral("ViewMode")), pasteable);
    item->setEnabled(state.enabled);
    // The checked state is optional: without a value the item stays as it is, while a value of
    // false still makes it checkable and shows it unchecked.
    if (state.checked) {
        item->setCheckable(true);
        item->setChecked(*state.checked);
    }
}

bool ZESidebarViewController::validateAction(const QByteArray &action) const
{
    if (action == "doDelete")
        return false;
    // A throwaway action goes through validateMenuItem(), so window commands and menu items are
    // judged by the same rules. It carries no data, so the tag counts as 0.
    QAction probe;
    probe.setProperty("action", action);
    validateMenuItem(&probe);
    return probe.isEnabled();
}

// ---- Node actions ---------------------------------------------------------------------------

void ZESidebarViewController::doEmptyTrash(QObject *)
{
    if (auto *target = ZELibraryActionTarget::forLibrary(belvoraLibrary()))
        target->doTrashDeletePermanentlyAll(nullptr);
}

void ZESidebarViewController::doResetRecentList(QObject *)
{
    ZEBelvoraLibrary *lib = belvoraLibrary();
    if (lib && lib->isReady())
        ZETreeActions::resetRecentList(moc(), false);
}

void ZESidebarViewController::doResetRecentList24h(QObject *)
{
    ZEBelvoraLibrary *lib = belvoraLibrary();
    if (lib && lib->isReady())
        ZETreeActions::resetRecentList(moc(), true);
}

void ZESidebarViewController::doToggleArchive(QObject *)
{
    if (const ZETreeObjectPtr node = m_contextNode.lock())
        ZETreeActions::toggleArchive(moc(), node->uid());
}

void ZESidebarViewController::doRenameFromMenu(QObject *)
{
    if (m_contextRow > 0)
        m_treeController->becomeFirstResponderAtRow(m_contextRow);
}

void ZESidebarViewController::doDeleteFromContextMenu(QObject *)
{
    const ZETreeObjectPtr node = m_contextNode.lock();
    QmManagedObjectContext *context = moc();
    if (!node || !context)
        return;
    BaseSchema *record = BaseSchema::qmGetRecord(context, node->uid());
    if (!record)
        return;
    if (!confirmDelete(window(), record->title()))
        return;
    // Passes the uid on and not the record fetched above, since the question ran an event loop
    // during which that record may have gone.
    ZETreeActions::deleteRecord(context, node->uid());
}

void ZESidebarViewController::addRecord(int kind)
{
    // An empty uid means that nothing was added. The two requests below must then stay unset, or
    // the next rebuild would act on a node that does not exist.
    const QString uid = ZETreeActions::addRecord(moc(), K(kind));
    if (uid.isEmpty())
        return;
    // The next rebuild selects the new node and puts its title into editing.
    m_treeController->nextActivateEditing = true;
    m_treeController->nextUIDToBeSelected = uid;
}

void ZESidebarViewController::doAddSender(QObject *)
{
    addRecord(int(K::Contact));
}

void ZESidebarViewController::doAddCategory(QObject *)
{
    addRecord(int(K::Category));
}

void ZESidebarViewController::doAddTag(QObject *)
{
    addRecord(int(K::Tag));
}

void ZESidebarViewController::archiveUnused(int kind)
{
    QmManagedObjectContext *context = moc();
    if (!context)
        return;
    // After the menu has closed, on the main context's queue.
    QPointer<ZESidebarViewController> self(this);
    // The context is fetched again when the timer fires, because the library may have begun to
    // close since the check above.
    QTimer::singleShot(0, this, [self, kind] {
        if (self)
            ZETreeActions::archiveUnused(self->moc(), K(kind));
    });
}

void ZESidebarViewController::doArchiveContacts(QObject *)
{
    archiveUnused(int(K::Contact));
}

void ZESidebarViewController::doArchiveCategories(QObject *)
{
    archiveUnused(int(K::Category));
}

void ZESidebarViewController::doArchiveTags(QObject *)
{
    archiveUnused(int(K::Tag));
}

void ZESidebarViewController::doShowByDocumentDate(QObject *)
{
    ZETreeActions::setPaymentDateSignificant(moc(), false);
}

void ZESidebarViewController::doShowByPaymentDate(QObject *)
{
    ZETreeActions::setPaymentDateSignificant(moc(), true);
}

void ZESidebarViewController::doJournalView(QObject *sender)
{
    // A sender without a tag would read as 0 in tagOf() and set that view unasked, so anything but
    // an action is turned away.
    if (!qobject_cast<QAction *>(sender))
        return;
    QmManagedObjectContext *context = moc();
    if (!context)
        return;
    ZETreeActions::setJournalView(context, tagOf(sender));
    context->qmSaveAndHandleError();
}

void ZESidebarViewController::doUpdateViewMode(QObject *sender)
{
    // A tab bar gives its current index, an action group the tag of its checked action, and an
    // action or an object with a "tag" property its own tag. A group with nothing checked falls
    // through to the last test and is refused unless it has a tag itself.
    int mode = 0;
    if (auto *tabs = qobject_cast<QTabBar *>(sender))
        mode = tabs->currentIndex();
    else if (auto *group = qobject_cast<QActionGroup *>(sender); group && group->checkedAction())
        mode = tagOf(group->checkedAction());
    else if (qobject_cast<QAction *>(sender) || (sender && sender->property("tag").isValid()))
        mode = tagOf(sender);
    else {
        qmLog().warning(m_classic ? QStringLiteral("#mainvc doUpdateViewMode: Unknown sender type")
                                  : QStringLiteral("#sidebar doUpdateViewMode: Unknown sender type"));
        return;
    }
    // Stored before the callback below runs, because the main area picks its list form from this
    // value: 1 gives the table, anything else the cards.
    m_defaults->setInt(QStringLiteral("ViewMode"), mode);
    const ZETreeObject *selected = m_treeController->selectedNode();
    // The settings screen has no list whose form could change, so the selection moves to "all",
    // where the new mode shows.
    if (selected && selected->uid() == QLatin1String("settings"))
        m_treeController->selectNodeByUID(QStringLiteral("all"));
    // Called directly, since the selected node may be the same as before and no change of
    // selection would then tell the content pane about the new mode.
    if (showViewControllerFor)
        showViewControllerFor(m_treeController->selectedNodePtr());
}

void ZESidebarViewController::doToggleArchiveVisibility(QObject *)
{
    ZEBelvoraLibrary *lib = belvoraLibrary();
    QmManagedObjectContext *context = moc();
    if (!lib || !context)
        return;
    LocalSchema *local = lib->settingsLocal();
    // Without local settings there is no value to invert, so the result is true and is not stored.
    const bool value = local ? !local->boolValue(QStringLiteral("lShowArchived")) : true;
    if (local)
        local->setValue(QStringLiteral("lShowArchived"), value);
    context->qmSaveAndHandleError();
    // A click has already flipped the checkable button, while a window command has not; setting it
    // here brings both to the same state.
    m_archived->setChecked(value);
    // The per-device setting reaches no other device, so no refresh notification follows it.
    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateTree);
}

void ZESidebarViewController::doShowLibrarySettings(QObject *)
{
    // Sent as a notification, so it comes back through handleSelectTreeNodeWithUID(), here and in
    // any other sidebar that is observing.
    QmNotificationCenter::defaultCenter().post(
        qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), QStringLiteral("settings") } });
}

void ZESidebarViewController::paste(QObject *)
{
    ZEBelvoraLibrary *lib = belvoraLibrary();
    if (lib && PasteboardHelper::shared())
        (void)PasteboardHelper::shared()->read(QApplication::clipboard()->mimeData(), lib, QString());
}

// ---- Popover --------------------------------------------------------------------------------

void ZESidebarViewController::handleShowTreeItemPopover(ZETreeObject *node, const QRect &anchor)
{
    if (!node) {
        if (m_popover)
            m_popover->close();
        return;
    }
    // From here on, each early return leaves a popover that is already open as it stands.
    if (!node->isDropDestination())
        return;
    QmManagedObjectContext *context = moc();
    if (!context)
        return;
    BaseSchema *record = BaseSchema::qmGetRecord(context, node->uid());
    if (!record)
        return;
    if (!ZETreeItemPopover::hasContent(*node))
        return;
    // Made on first need and then used again for later nodes.
    if (!m_popover)
        m_popover = new ZETreeItemPopover(this);
    // Without a valid rectangle the popover points at a 50 by 50 square near the right edge at
    // mid-height, in global coordinates. In a sidebar of 240 by 600 its corner is the local point
    // (140, 275).
    m_popover->showFor(record, context, belvoraLibrary(),
        anchor.isValid() ? anchor
                         : QRect(mapToGlobal(QPoint(width() - 100, height() / 2 - 25)), QSize(50, 50)));
}
