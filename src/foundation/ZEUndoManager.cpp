/*
 * Collects undo closures into an open group, moves closed groups onto the undo stack, and replays
 * them in reverse. Whatever a closure registers while it runs goes into a separate run group,
 * which lands on the opposite stack, so undo and redo share one code path. Long groups work
 * through marker closures that flip a flag; the user-level loop keeps stepping while that flag is
 * set. State changes happen under one recursive lock, released before closures run or signals go
 * out. Helpers whose names end in "Locked" expect the caller to hold it.
 */
#include "foundation/ZEUndoManager.h"

#include "foundation/QmLogger.h"

#include <QMetaObject>
#include <QThread>

#include <exception>

namespace
{

// A function-local static is built on first use, so the name is ready whatever the order of static
// initialisation. It is shared by all managers in the process.
QString &longGroupName()
{
    static QString name = QStringLiteral("Import");
    return name;
}

// A lock of its own, because the name is reached from static functions that have no manager.
// registerMarker() takes it while holding m_lock; nothing takes them in the opposite order.
std::mutex &longGroupNameLock()
{
    static std::mutex lock;
    return lock;
}

// Diagnostic only, at the debug level.
void undoLog(const QString &text, std::source_location where = std::source_location::current())
{
    // The default argument is evaluated at the call site, so passing it on makes the log name the
    // line that called undoLog().
    qmLog().debug(text, {}, where);
}

} // namespace

ZEUndoManager::ZEUndoManager(QObject *parent)
    : QObject(parent)
{
}

ZEUndoManager::~ZEUndoManager() = default;

bool ZEUndoManager::onOwnerThread() const
{
    return QThread::currentThread() == thread();
}

void ZEUndoManager::changed()
{
    Q_EMIT stateChanged();
}

// --- registration ----------------------------------------------------------------------------

void ZEUndoManager::registerUndo(Action undo)
{
    registerEntry({ nullptr, std::move(undo) });
}

void ZEUndoManager::registerUndo(const void *target, Action undo)
{
    registerEntry({ target, std::move(undo) });
}

void ZEUndoManager::registerEntry(Entry entry)
{
    // An empty std::function would throw std::bad_function_call when the group is replayed, so it
    // is dropped here.
    if (!entry.action)
        return;
    if (!onOwnerThread()) {
        // The entry is moved into the posted call and comes back through this method on the owner
        // thread, so the disabled count and run state that apply are those at delivery, not at the
        // call.
        QMetaObject::invokeMethod(
            this, [this, entry = std::move(entry)]() mutable { registerEntry(std::move(entry)); },
            Qt::QueuedConnection);
        return;
    }
    bool redoCleared = false; // or otherwise worth telling the menus
    bool queueClose = false;
    {
        std::lock_guard guard(m_lock);
        if (m_disabled > 0)
            return;
        // This test comes before the one for an open group: closures of a running undo must fill
        // the run group and must not open a new group or clear the redo stack.
        if (m_run != Run::None) {
            m_runGroup->actions.push_back(std::move(entry));
            return;
        }
        if (!m_open) {
            m_open = std::make_unique<Group>();
            m_implicitOpen = true;
        }
        // The first action of an event group already makes Undo available.
        if (m_implicitOpen && m_open->actions.empty())
            redoCleared = true;
        m_open->actions.push_back(std::move(entry));
        if (!m_redoStack.empty()) {
            m_redoStack.clear();
            redoCleared = true;
        }
        // One posted close serves all registrations of an event: the first sets the flag, later
        // ones find it set. The call is posted below, once the lock is released.
        if (m_implicitOpen && m_groupsByEvent && !m_implicitCloseQueued) {
            m_implicitCloseQueued = true;
            queueClose = true;
        }
    }
    if (queueClose)
        QMetaObject::invokeMethod(
            this, [this] { closeImplicitGroup(); }, Qt::QueuedConnection);
    if (redoCleared)
        changed();
}

void ZEUndoManager::closeImplicitGroup()
{
    {
        std::lock_guard guard(m_lock);
        m_implicitCloseQueued = false;
        if (!m_implicitOpen)
            return;
        // Closing now would cut the caller's explicit group in two. With the implicit flag
        // cleared, the final endUndoGrouping() closes the group instead.
        if (m_explicitLevel > 0) {
            // An explicit group opened inside the event group now owns it and closes it.
            m_implicitOpen = false;
            return;
        }
        closeGroupLocked();
    }
    changed();
}

// Unlike registerUndo(), a call from another thread is ignored, not queued. It is also ignored
// while a closure runs.
void ZEUndoManager::endEventGroup()
{
    if (!onOwnerThread())
        return;
    {
        std::lock_guard guard(m_lock);
        if (!m_implicitOpen || m_run != Run::None)
            return;
        if (m_explicitLevel > 0) {
            m_implicitOpen = false;
            return;
        }
        // The queued close stays queued: it closes whatever opens after this in the same event.
        closeGroupLocked();
    }
    changed();
}

// Needs m_lock held and an explicit depth of zero, which it does not reset. Moving m_open out
// leaves it null, so the next registration starts a new group; an empty group is simply destroyed
// here.
void ZEUndoManager::closeGroupLocked()
{
    std::unique_ptr<Group> group = std::move(m_open);
    m_implicitOpen = false;
    if (group && !group->actions.empty()) {
        m_undoStack.push_back(std::move(*group));
        trimLocked();
    }
}

void ZEUndoManager::trimLocked()
{
    // New groups are pushed at the back, so the front is the oldest. With a limit of 3 and 5
    // groups, the first two go. A limit of 0 skips both loops.
    while (m_levels > 0 && int(m_undoStack.size()) > m_levels)
        m_undoStack.pop_front();
    while (m_levels > 0 && int(m_redoStack.size()) > m_levels)
        m_redoStack.pop_front();
}

void ZEUndoManager::beginUndoGrouping()
{
    std::lock_guard guard(m_lock);
    if (m_run != Run::None)
        return; // registrations of a running undo all go to its one redo group
    // A group already opened by a registration is reused, so earlier changes of the same event and
    // the explicit group form one undo step.
    if (!m_open)
        m_open = std::make_unique<Group>();
    ++m_explicitLevel;
}

void ZEUndoManager::endUndoGrouping()
{
    {
        std::lock_guard guard(m_lock);
        if (m_run != Run::None)
            return;
        if (m_explicitLevel == 0) {
            qmLog().warning(QStringLiteral("#undo endUndoGrouping without an open group"));
            return;
        }
        // Only the outermost end closes, and only when no implicit group lies around it. After
        // registerUndo(), begin, end, the depth goes from 1 to 0 but the group stays open for the
        // rest of the event.
        if (--m_explicitLevel > 0 || m_implicitOpen)
            return;
        closeGroupLocked();
    }
    changed();
}

int ZEUndoManager::groupingLevel() const
{
    std::lock_guard guard(m_lock);
    // A registration followed by one beginUndoGrouping() gives 2, although both levels share the
    // single group in m_open.
    return m_explicitLevel + (m_implicitOpen ? 1 : 0);
}

bool ZEUndoManager::groupsByEvent() const
{
    std::lock_guard guard(m_lock);
    return m_groupsByEvent;
}

void ZEUndoManager::setGroupsByEvent(bool on)
{
    std::lock_guard guard(m_lock);
    m_groupsByEvent = on;
}

void ZEUndoManager::disableUndoRegistration()
{
    std::lock_guard guard(m_lock);
    // After two disables and one enable the count is 1, so registration stays off.
    ++m_disabled;
}

void ZEUndoManager::enableUndoRegistration()
{
    std::lock_guard guard(m_lock);
    if (m_disabled > 0)
        --m_disabled;
    else
        qmLog().warning(QStringLiteral("#undo enableUndoRegistration without a matching disable"));
}

bool ZEUndoManager::isUndoRegistrationEnabled() const
{
    std::lock_guard guard(m_lock);
    return m_disabled == 0;
}

void ZEUndoManager::setActionName(const QString &name)
{
    {
        std::lock_guard guard(m_lock);
        // The order picks the group being worked on: the run group during undo or redo, then the
        // open group, then the newest closed one. The last case lets a caller name a step after
        // its group has closed.
        if (m_run != Run::None)
            m_runGroup->name = name;
        else if (m_open)
            m_open->name = name;
        else if (!m_undoStack.empty())
            m_undoStack.back().name = name;
        else
            return;
    }
    changed();
}

QString ZEUndoManager::undoActionName() const
{
    std::lock_guard guard(m_lock);
    // undo() closes a non-empty implicit group first and then undoes it, so its name is the one to
    // show, ahead of the top of the stack.
    if (m_implicitOpen && m_open && !m_open->actions.empty())
        return m_open->name;
    return m_undoStack.empty() ? QString() : m_undoStack.back().name;
}

QString ZEUndoManager::redoActionName() const
{
    std::lock_guard guard(m_lock);
    return m_redoStack.empty() ? QString() : m_redoStack.back().name;
}

int ZEUndoManager::levelsOfUndo() const
{
    std::lock_guard guard(m_lock);
    return m_levels;
}

void ZEUndoManager::setLevelsOfUndo(int levels)
{
    {
        std::lock_guard guard(m_lock);
        // Negative values become 0, which means no limit; lowering the limit trims both stacks at
        // once.
        m_levels = std::max(0, levels);
        trimLocked();
    }
    changed();
}

void ZEUndoManager::removeAllActions()
{
    {
        std::lock_guard guard(m_lock);
        m_groupActive = false;
        m_undoInsideLongGroup = false;
        undoLog(QStringLiteral("Undo: Remove All Actions"));
        m_undoStack.clear();
        m_redoStack.clear();
        // Only the actions go; the group object and the explicit depth stay, so a caller between
        // begin and end can still register and close normally.
        if (m_open)
            m_open->actions.clear();
        if (m_run != Run::None) {
            m_runGroup->actions.clear();
            // Emptying the run group is not enough, since the running closure may register more
            // afterwards. The flag makes stepOnce() discard the whole run group.
            m_clearedDuringRun = true;
        }
    }
    changed();
}

void ZEUndoManager::removeAllActions(const void *target)
{
    {
        std::lock_guard guard(m_lock);
        auto strip = [target](Group &group) {
            // Entries registered without a target hold a null one, so passing null removes those.
            std::erase_if(group.actions, [target](const Entry &e) { return e.target == target; });
        };
        for (auto *stack : { &m_undoStack, &m_redoStack }) {
            for (Group &group : *stack)
                strip(group);
            // A group left empty would cost the user an undo step that does nothing. The open and
            // run groups may stay empty, as both are dropped on closing.
            std::erase_if(*stack, [](const Group &g) { return g.actions.empty(); });
        }
        if (m_open)
            strip(*m_open);
        if (m_runGroup)
            strip(*m_runGroup);
    }
    changed();
}

// --- long groups -----------------------------------------------------------------------------

QString ZEUndoManager::longGroupActionName()
{
    std::lock_guard guard(longGroupNameLock());
    return longGroupName();
}

void ZEUndoManager::setLongGroupActionName(const QString &name)
{
    std::lock_guard guard(longGroupNameLock());
    longGroupName() = name;
}

void ZEUndoManager::registerMarker(const QString &which)
{
    // The marker must be a group of its own: close the event group holding earlier changes
    // (for the end marker, these are the long group's last changes and belong inside it).
    {
        std::lock_guard guard(m_lock);
        if (m_implicitOpen && m_explicitLevel == 0)
            closeGroupLocked();
        if (!m_open)
            m_open = std::make_unique<Group>();
        // Matched by the endUndoGrouping() below, which closes the marker's group and emits the
        // signal after the lock is released.
        ++m_explicitLevel;
        m_open->name = longGroupActionName();
        // Markers are registered even while registration is disabled, so they stay paired.
        m_open->actions.push_back({ this, [this, which] { longGroupMarker(which); } });
        // The marker bypasses registerEntry(), so it has to clear the redo stack itself.
        m_redoStack.clear();
    }
    endUndoGrouping();
}

void ZEUndoManager::longGroupMarker(const QString &which)
{
    std::lock_guard guard(m_lock);
    // A toggle works in both directions: undo meets the end marker first and redo the begin
    // marker, and either one switches the flag on and its partner switches it off.
    m_undoInsideLongGroup = !m_undoInsideLongGroup;
    undoLog(QStringLiteral("Undo: Long Marker = %1 | %2").arg(int(m_undoInsideLongGroup)).arg(which));
    // Puts the marker into the opposite stack's group, again without registerEntry(), so a
    // disabled count cannot lose one of the pair.
    if (m_runGroup)
        m_runGroup->actions.push_back({ this, [this, which] { longGroupMarker(which); } });
}

void ZEUndoManager::beginLongGroup()
{
    if (!onOwnerThread()) {
        QMetaObject::invokeMethod(
            this, [this] { beginLongGroup(); }, Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard guard(m_lock);
        // A marker registered now would end up in the run group. The call is kept and made by
        // undoWithFlag() once the run is over.
        if (m_run != Run::None || m_inUserRun) {
            m_deferred.push_back([this] { beginLongGroup(); });
            return;
        }
        if (m_groupActive)
            return;
        undoLog(QStringLiteral("Undo: Begin Long Group"));
        m_groupActive = true;
    }
    registerMarker(QStringLiteral("begin"));
}

void ZEUndoManager::endLongGroup()
{
    if (!onOwnerThread()) {
        QMetaObject::invokeMethod(
            this, [this] { endLongGroup(); }, Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard guard(m_lock);
        if (m_run != Run::None || m_inUserRun) {
            m_deferred.push_back([this] { endLongGroup(); });
            return;
        }
        if (!m_groupActive)
            return;
        undoLog(QStringLiteral("Undo: End Long Group"));
        m_groupActive = false;
    }
    registerMarker(QStringLiteral("end"));
}

bool ZEUndoManager::isLongGroupActive() const
{
    std::lock_guard guard(m_lock);
    return m_groupActive;
}

// --- undo and redo ---------------------------------------------------------------------------

void ZEUndoManager::undo()
{
    undoWithFlag(true);
}

void ZEUndoManager::redo()
{
    undoWithFlag(false);
}

bool ZEUndoManager::stepOnce(bool undo)
{
    Group group;
    {
        std::lock_guard guard(m_lock);
        auto &from = undo ? m_undoStack : m_redoStack;
        if (from.empty())
            return false;
        // The group is moved out of the stack before it runs, so a closure that clears the stacks
        // cannot destroy the closure being executed.
        group = std::move(from.back());
        from.pop_back();
        m_run = undo ? Run::Undoing : Run::Redoing;
        m_runGroup = std::make_unique<Group>();
        // The name travels with the step, so undoing "Import" offers redo under the same name
        // unless a closure calls setActionName().
        m_runGroup->name = group.name;
        m_clearedDuringRun = false;
    }
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        // A closure that throws a std::exception is logged and the remaining ones still run; the
        // step counts as done.
        try {
            it->action();
        } catch (const std::exception &e) {
            qmLog().warning(QStringLiteral("#undo undo action failed: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    std::lock_guard guard(m_lock);
    auto &to = undo ? m_redoStack : m_undoStack;
    // A step whose closures registered nothing leaves nothing on the opposite stack, so it cannot
    // be reversed.
    if (!m_clearedDuringRun && !m_runGroup->actions.empty()) {
        to.push_back(std::move(*m_runGroup));
        trimLocked();
    }
    m_runGroup.reset();
    m_run = Run::None;
    return true;
}

void ZEUndoManager::undoWithFlag(bool undo)
{
    if (!onOwnerThread()) {
        QMetaObject::invokeMethod(
            this, [this, undo] { undoWithFlag(undo); }, Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard guard(m_lock);
        // m_run returns to None between the steps of a long group, so m_inUserRun is needed to
        // refuse a nested request there.
        if (m_run != Run::None || m_inUserRun) {
            qmLog().warning(QStringLiteral("#undo undo/redo requested while one runs; ignored"));
            return;
        }
        if (m_explicitLevel > 0) {
            qmLog().warning(QStringLiteral("#undo undo/redo requested inside an open undo group; ignored"));
            return;
        }
        if (m_implicitOpen)
            closeGroupLocked();
    }
    // Must come before m_inUserRun is set, or the call would be deferred and the open long group
    // would make canUndoLocked() false after the first step.
    endLongGroup();
    {
        std::lock_guard guard(m_lock);
        m_inUserRun = true;
    }
    int count = 0;
    // With begin marker, A, B and end marker on the stack, one undo takes the end marker (flag
    // on), B, A and the begin marker (flag off), then stops with count 4. An ordinary group leaves
    // the flag off and stops at 1.
    while (stepOnce(undo)) {
        ++count;
        std::lock_guard guard(m_lock);
        if (!m_undoInsideLongGroup)
            break;
        if (!(undo ? canUndoLocked() : canRedoLocked()))
            break;
    }
    std::vector<std::function<void()>> deferred;
    {
        std::lock_guard guard(m_lock);
        undoLog(QStringLiteral("Undo: %1, %2 times")
                    .arg(undo ? QStringLiteral("undo") : QStringLiteral("redo"))
                    .arg(count));
        // If the stack ran out before the partner marker, the flag is still set; resetting it
        // keeps the next run from starting inside a long group.
        m_undoInsideLongGroup = false;
        m_lastRunSteps = count;
        m_inUserRun = false;
        // Swapped out and called without the lock, after m_inUserRun is false, so these calls take
        // effect now and are not deferred again.
        deferred.swap(m_deferred);
    }
    for (auto &call : deferred)
        call();
    changed();
    if (count > 0) {
        if (undo)
            Q_EMIT didUndo(count);
        else
            Q_EMIT didRedo(count);
    }
}

bool ZEUndoManager::canUndoLocked() const
{
    if (m_explicitLevel > 0 || m_groupActive)
        return false;
    // A non-empty implicit group counts, because undoWithFlag() closes it onto the stack before
    // stepping.
    return !m_undoStack.empty() || (m_implicitOpen && m_open && !m_open->actions.empty());
}

bool ZEUndoManager::canRedoLocked() const
{
    if (m_explicitLevel > 0 || m_groupActive)
        return false;
    // No look at the implicit group is needed: registering into it has already cleared the redo
    // stack.
    return !m_redoStack.empty();
}

bool ZEUndoManager::canUndo() const
{
    std::lock_guard guard(m_lock);
    return canUndoLocked();
}

bool ZEUndoManager::canRedo() const
{
    std::lock_guard guard(m_lock);
    return canRedoLocked();
}

bool ZEUndoManager::isUndoing() const
{
    std::lock_guard guard(m_lock);
    return m_run == Run::Undoing;
}

bool ZEUndoManager::isRedoing() const
{
    std::lock_guard guard(m_lock);
    return m_run == Run::Redoing;
}

int ZEUndoManager::undoCount() const
{
    std::lock_guard guard(m_lock);
    return int(m_undoStack.size());
}

int ZEUndoManager::redoCount() const
{
    std::lock_guard guard(m_lock);
    return int(m_redoStack.size());
}

int ZEUndoManager::lastRunSteps() const
{
    std::lock_guard guard(m_lock);
    // Marker groups are included: a long group around two ordinary groups reports 4.
    return m_lastRunSteps;
}
