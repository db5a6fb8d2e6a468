#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The undo manager of a library's main context: a stack of undo groups, each a list of closures
// registered while the group was open, plus "long groups" that let the user undo a stretch of
// time (a batch of imports, across any number of events and saves) as one step.
//
// Groups: a registration outside an explicit group opens an implicit group that closes on the
// next turn of the owner thread's event loop (groupsByEvent, on by default), or before the next
// undo/redo, whichever comes first. Nested groups fold into the outermost one. Empty groups are
// dropped. Undoing a group runs its closures newest first; what they register during the undo
// becomes the matching redo group (and the reverse for redo). A new registration outside an
// undo or redo clears the redo stack.
//
// Long groups: beginLongGroup()/endLongGroup() bracket the groups in between with two marker
// groups named longGroupActionName() ("Import"). One undo() or redo() that meets a marker goes
// on through the whole long group to the other marker. While a long group is open, canUndo()
// and canRedo() are false; an undo()/redo() requested anyway closes the open long group first.
//
// Thread: the manager belongs to the thread that created it (the GUI thread). Every call may be
// made on that thread; beginLongGroup(), endLongGroup() and registerUndo() may also be made on
// another thread, which queues them to the owner thread, in order. The getters may be called on
// any thread. An internal recursive lock keeps the state consistent; it is never held while a
// closure runs or a signal is emitted, so closures may call back into the manager.
// Re-entrancy: undo()/redo() called from inside a running closure are ignored (logged);
// begin/endLongGroup() called from inside one run after the current undo/redo has finished.
class ZEUndoManager : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void()>;

    explicit ZEUndoManager(QObject *parent = nullptr);
    ~ZEUndoManager() override;

    // --- registration ------------------------------------------------------------------------
    // Adds an undo closure to the open group (opening an implicit one when none is). Ignored
    // while registration is disabled. `target` only tags the action for removeAllActions(target);
    // it is never dereferenced.
    void registerUndo(Action undo);
    void registerUndo(const void *target, Action undo);

    void beginUndoGrouping();
    // Closes the innermost explicit group; ignored (logged) when none is open.
    void endUndoGrouping();
    // Closes the implicit group now instead of at the next turn of the event loop (a save ends
    // the step the user made, even when the next edit comes in the same event).
    void endEventGroup();
    // Open groups, the implicit group included.
    int groupingLevel() const;
    bool groupsByEvent() const;
    void setGroupsByEvent(bool on);

    // Counted: each disable needs one enable.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const;

    // Names the group being registered (or, during undo/redo, the group being built); the name
    // is what menus show after "Undo"/"Redo".
    void setActionName(const QString &name);
    QString undoActionName() const;
    QString redoActionName() const;

    // Most groups kept on the undo stack; 0 (the default) means no limit. The oldest go first.
    int levelsOfUndo() const;
    void setLevelsOfUndo(int levels);

    // Clears both stacks and both long-group flags; an open group is dropped too.
    void removeAllActions();
    // Drops every action registered with this target; groups left empty go with them.
    void removeAllActions(const void *target);

    // --- long groups -------------------------------------------------------------------------
    // Opens a long group; nothing when one is open.
    void beginLongGroup();
    // Closes the open long group; nothing when none is open.
    void endLongGroup();
    bool isLongGroupActive() const;
    // The name both marker groups carry; the interface sets the translated text at start-up.
    static QString longGroupActionName();
    static void setLongGroupActionName(const QString &name);

    // --- undo and redo -----------------------------------------------------------------------
    void undo();
    void redo();
    // One user-level undo (true) or redo (false): passes over a whole long group at once.
    void undoWithFlag(bool undo);
    // False when nothing is there, when an explicit group is open or when a long group is open.
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const;
    bool isRedoing() const;
    // Groups on each stack (an open implicit group not counted).
    int undoCount() const;
    int redoCount() const;
    // Groups undone or redone by the last undoWithFlag() (0 when it found nothing).
    int lastRunSteps() const;

Q_SIGNALS:
    // Anything a menu shows changed: canUndo/canRedo, action names, long group. Emitted on the
    // owner thread, with no lock held.
    void stateChanged();
    void didUndo(int steps);
    void didRedo(int steps);

private:
    struct Entry {
        const void *target = nullptr;
        Action action;
    };
    struct Group {
        std::vector<Entry> actions;
        QString name;
    };
    enum class Run { None, Undoing, Redoing };

    void registerEntry(Entry entry);
    void closeGroupLocked();
    void closeImplicitGroup();
    void registerMarker(const QString &which);
    void longGroupMarker(const QString &which);
    bool stepOnce(bool undo);
    bool canUndoLocked() const;
    bool canRedoLocked() const;
    void trimLocked();
    bool onOwnerThread() const;
    void changed();

    mutable std::recursive_mutex m_lock;
    std::deque<Group> m_undoStack;
    std::deque<Group> m_redoStack;
    std::unique_ptr<Group> m_open; // the group being registered, when one is open
    int m_explicitLevel = 0; // explicit beginUndoGrouping() depth
    bool m_implicitOpen = false; // m_open was opened by a registration, not by the caller
    bool m_implicitCloseQueued = false;
    bool m_groupsByEvent = true;
    int m_disabled = 0;
    int m_levels = 0;
    Run m_run = Run::None;
    std::unique_ptr<Group> m_runGroup; // what closures register during the current undo/redo
    bool m_clearedDuringRun = false;
    bool m_inUserRun = false; // inside undoWithFlag(), between its steps too
    std::vector<std::function<void()>> m_deferred;
    bool m_groupActive = false;
    bool m_undoInsideLongGroup = false;
    int m_lastRunSteps = 0;
};
