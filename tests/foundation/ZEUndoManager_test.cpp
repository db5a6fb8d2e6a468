/*
 * Drives ZEUndoManager through a small counter model whose setter registers its own inverse, so
 * the same closure serves undo and redo. Changes are made in explicit groups, or outside them in
 * an event group that stays open until the event loop runs, and the tests then compare values,
 * stack counts and action names. Long groups bracket several groups with a pair of markers, and
 * lastRunSteps tells how many stack entries one call went through. The fixture is built anew for
 * each test, so no history carries over.
 */
#include "foundation/ZEUndoManager.h"

#include "foundation/QmLogger.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace
{

// A model with one value; every change registers its inverse, like the data layer does.
struct Counter {
    // Not owned. It comes first because the fixture fills it by aggregate initialization.
    ZEUndoManager *undo = nullptr;
    int value = 0;
    int target = 0; // address tags actions for removeAllActions(target)

    // The closure calls set again, so running it as an undo registers the way back for redo. From
    // value 1, set(2) leaves a closure for set(1), and running that registers one for set(2).
    void set(int v)
    {
        int old = value;
        value = v;
        undo->registerUndo(&target, [this, old] { set(old); });
    }
    // Gives the change an undo step of its own, whatever else happens in the same event. The name
    // is set while the group is still open so that it belongs to this step.
    void changeInGroup(int v, const QString &name = {})
    {
        undo->beginUndoGrouping();
        set(v);
        if (!name.isEmpty())
            undo->setActionName(name);
        undo->endUndoGrouping();
    }
};

// Keeps the texts of the records logged while it is registered.
struct LogCapture : QmLogHandler {
    QStringList messages;
    void log(QmLogLevel, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        messages << message;
    }
};

class UndoManagerTest : public ::testing::Test
{
protected:
    // Declared before counter, which takes its address.
    ZEUndoManager manager;
    Counter counter { &manager };
};

TEST_F(UndoManagerTest, UndoesAndRedoesGroupsInOrder)
{
    counter.changeInGroup(1, QStringLiteral("One"));
    counter.changeInGroup(2, QStringLiteral("Two"));
    EXPECT_TRUE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Two"));

    manager.undo();
    EXPECT_EQ(counter.value, 1);
    EXPECT_EQ(manager.redoActionName(), QStringLiteral("Two"));
    manager.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_FALSE(manager.canUndo());
    // Two steps are waiting, so the value goes from 0 over 1 to 2.
    manager.redo();
    manager.redo();
    EXPECT_EQ(counter.value, 2);
    EXPECT_FALSE(manager.canRedo());

    // A new change after an undo drops what could have been redone.
    manager.undo();
    counter.changeInGroup(7);
    EXPECT_FALSE(manager.canRedo());
    // The undo left step One on the stack, and the change to 7 adds the second.
    EXPECT_EQ(manager.undoCount(), 2);
}

TEST_F(UndoManagerTest, GroupRunsItsActionsNewestFirstAndNestedGroupsFold)
{
    std::vector<int> order;
    manager.beginUndoGrouping();
    manager.registerUndo([&] { order.push_back(1); });
    manager.beginUndoGrouping();
    manager.registerUndo([&] { order.push_back(2); });
    manager.endUndoGrouping();
    EXPECT_FALSE(manager.canUndo()); // the outer group is still open
    manager.registerUndo([&] { order.push_back(3); });
    manager.endUndoGrouping();
    EXPECT_EQ(manager.undoCount(), 1);
    manager.undo();
    // The inner action took its place between its neighbours in registration order, so one undo
    // runs all three backwards and the inner group is no step of its own.
    EXPECT_EQ(order, (std::vector<int> { 3, 2, 1 }));
}

TEST_F(UndoManagerTest, RegistrationsOutsideGroupsCloseWithTheEvent)
{
    // With no group open, the first registration opens the event group and the second joins it,
    // which is why the level below is 1 and not 2.
    counter.set(1);
    counter.set(2);
    EXPECT_EQ(manager.groupingLevel(), 1);
    EXPECT_TRUE(manager.canUndo()); // an undo closes the event group first
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.groupingLevel(), 0);
    counter.set(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.undoCount(), 2);
    manager.undo();
    EXPECT_EQ(counter.value, 2);
    // This step holds two actions and runs the newer first: set(1), then set(0).
    manager.undo();
    EXPECT_EQ(counter.value, 0);
}

// A save ends the event group at once: two saved edits of one event are two steps, and an
// explicit group open around them keeps them together.
TEST_F(UndoManagerTest, EndingTheEventGroupMakesTheNextEditAStepOfItsOwn)
{
    counter.set(1);
    manager.endEventGroup();
    EXPECT_EQ(manager.groupingLevel(), 0);
    counter.set(2);
    manager.endEventGroup();
    counter.set(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.undoCount(), 3);
    manager.undo();
    EXPECT_EQ(counter.value, 2);
    manager.undo();
    EXPECT_EQ(counter.value, 1);

    manager.beginUndoGrouping();
    counter.set(4);
    // The open explicit group keeps the event group from being split here, so 4 and 5 stay one
    // step and a single undo returns to 1.
    manager.endEventGroup();
    counter.set(5);
    manager.endUndoGrouping();
    manager.undo();
    EXPECT_EQ(counter.value, 1);
}

TEST_F(UndoManagerTest, DisabledRegistrationIsCountedAndEmptyGroupsAreDropped)
{
    manager.disableUndoRegistration();
    manager.disableUndoRegistration();
    // The group closes without an action because registration is off, and such a group must not
    // become a step that undoes nothing.
    counter.changeInGroup(1);
    manager.enableUndoRegistration();
    // Two disables need two enables. After the first one registration is still off, so this change
    // leaves no trace either.
    counter.changeInGroup(2);
    manager.enableUndoRegistration();
    EXPECT_TRUE(manager.isUndoRegistrationEnabled());
    EXPECT_EQ(manager.undoCount(), 0);
    counter.changeInGroup(3);
    EXPECT_EQ(manager.undoCount(), 1);
}

TEST_F(UndoManagerTest, RemoveAllActionsForTargetKeepsOthers)
{
    int other = 0;
    manager.beginUndoGrouping();
    counter.set(1);
    manager.registerUndo(&other, [&] { other = -1; });
    manager.endUndoGrouping();
    counter.changeInGroup(2);
    // The first group loses one of its two actions and survives, while the second is left empty
    // and goes away, so the count falls from 2 to 1.
    manager.removeAllActions(&counter.target);
    EXPECT_EQ(manager.undoCount(), 1);
    manager.undo();
    EXPECT_EQ(other, -1);
    EXPECT_EQ(counter.value, 2);
}

TEST_F(UndoManagerTest, LevelsDropTheOldestGroups)
{
    manager.setLevelsOfUndo(2);
    for (int i = 1; i <= 4; ++i)
        counter.changeInGroup(i);
    EXPECT_EQ(manager.undoCount(), 2);
    manager.undo();
    manager.undo();
    // Of the inverses to 0, 1, 2 and 3 only the last two were kept, so the undos go from 4 over 3
    // to 2 and cannot reach 0.
    EXPECT_EQ(counter.value, 2);
    EXPECT_FALSE(manager.canUndo());
}

TEST_F(UndoManagerTest, IsUndoingAndIsRedoingWhileActionsRun)
{
    bool sawUndoing = false, sawRedoing = false;
    manager.beginUndoGrouping();
    manager.registerUndo([&] {
        sawUndoing = manager.isUndoing() && !manager.isRedoing();
        // Registered while an undo runs, so it lands on the redo stack, and the redo below is what
        // runs it.
        manager.registerUndo([&] { sawRedoing = manager.isRedoing(); });
    });
    manager.endUndoGrouping();
    manager.undo();
    manager.redo();
    EXPECT_TRUE(sawUndoing);
    EXPECT_TRUE(sawRedoing);
    EXPECT_FALSE(manager.isUndoing());
}

TEST_F(UndoManagerTest, StateChangedReachesMenus)
{
    int changes = 0;
    QObject::connect(&manager, &ZEUndoManager::stateChanged, [&] {
        ++changes;
        EXPECT_TRUE(manager.canUndo() || manager.canRedo()); // callable: no lock is held
    });
    counter.changeInGroup(1);
    // A lower bound, because one change may emit the signal more than once.
    EXPECT_GE(changes, 1);
    changes = 0;
    manager.undo();
    EXPECT_GE(changes, 1);
}

// --- long groups -------------------------------------------------------------------------------

TEST_F(UndoManagerTest, LongGroupOfThreeGroupsUndoesAndRedoesInFiveSteps)
{
    manager.beginLongGroup();
    counter.changeInGroup(1);
    counter.changeInGroup(2);
    counter.changeInGroup(3);
    manager.endLongGroup();
    counter.changeInGroup(4); // an ordinary change after the long group

    // Begin marker, three groups, end marker and the ordinary change make six entries.
    ASSERT_EQ(manager.undoCount(), 6);
    EXPECT_EQ(manager.undoActionName(), QString());

    manager.undo();
    EXPECT_EQ(counter.value, 3);
    EXPECT_EQ(manager.lastRunSteps(), 1);

    // With the ordinary change gone the end marker is on top, and the long group's name shows.
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Import"));
    auto capture = std::make_shared<LogCapture>();
    // The hub is shared, so the handler is registered around this one undo only and removed right
    // after. The captured texts then belong to that run.
    QmLogHub::shared().addHandler(capture);
    manager.undo(); // end marker, three groups, begin marker
    QmLogHub::shared().removeHandler(capture);
    EXPECT_TRUE(capture->messages.contains(QStringLiteral("Undo: undo, 5 times")));
    EXPECT_EQ(manager.lastRunSteps(), 5);
    EXPECT_EQ(counter.value, 0);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(manager.redoActionName(), QStringLiteral("Import"));

    // Redo meets the markers in the opposite order, begin first, and must still run through to the
    // other one.
    manager.redo();
    EXPECT_EQ(manager.lastRunSteps(), 5);
    EXPECT_EQ(counter.value, 3);
    manager.redo();
    EXPECT_EQ(manager.lastRunSteps(), 1);
    EXPECT_EQ(counter.value, 4);

    // And once more in both directions: the markers re-register themselves each time.
    manager.undo();
    // The undo before took back the change to 4 alone; this one covers the whole long group.
    manager.undo();
    EXPECT_EQ(manager.lastRunSteps(), 5);
    EXPECT_EQ(counter.value, 0);
}

TEST_F(UndoManagerTest, LongGroupBracketsAreIdempotent)
{
    manager.endLongGroup(); // none open: registers nothing
    EXPECT_EQ(manager.undoCount(), 0);

    manager.beginLongGroup();
    manager.beginLongGroup();
    counter.changeInGroup(1);
    manager.endLongGroup();
    manager.endLongGroup();
    EXPECT_EQ(manager.undoCount(), 3); // one pair of markers around one group
}

TEST_F(UndoManagerTest, OpenLongGroupBlocksMenusButUndoClosesIt)
{
    manager.beginLongGroup();
    counter.changeInGroup(1);
    counter.changeInGroup(2);
    EXPECT_TRUE(manager.isLongGroupActive());
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());

    manager.undo();
    EXPECT_FALSE(manager.isLongGroupActive());
    // The undo first closed the long group, so it ran the new end marker, two groups and the begin
    // marker.
    EXPECT_EQ(manager.lastRunSteps(), 4);
    EXPECT_EQ(counter.value, 0);
}

TEST_F(UndoManagerTest, LongGroupTakesTheEventGroupsOfItsChanges)
{
    // Changes registered outside explicit groups (one import operation's saves) end up inside.
    counter.set(1);
    // The event group of set(1) is still open here and has to close before the begin marker, or
    // that change would be undone together with the long group.
    manager.beginLongGroup();
    counter.set(2);
    QCoreApplication::processEvents();
    counter.set(3);
    manager.endLongGroup();
    // set(1), begin marker, set(2), set(3) and end marker. The event group of set(3) was closed
    // ahead of the end marker.
    EXPECT_EQ(manager.undoCount(), 5);
    manager.undo();
    EXPECT_EQ(counter.value, 1);
    EXPECT_EQ(manager.lastRunSteps(), 4);
}

TEST_F(UndoManagerTest, RunStopsAtEndOfStackWhenBeginMarkerWasTrimmed)
{
    manager.setLevelsOfUndo(3);
    manager.beginLongGroup();
    counter.changeInGroup(1);
    counter.changeInGroup(2);
    counter.changeInGroup(3);
    manager.endLongGroup(); // begin marker and first group fall off the bottom
    manager.undo();
    // The limit of 3 left the groups for 2 and 3 and the end marker. The run finds no begin marker
    // and ends with the stack, having gone from 3 over 2 to 1.
    EXPECT_EQ(manager.lastRunSteps(), 3);
    EXPECT_EQ(counter.value, 1);
    EXPECT_FALSE(manager.canUndo());
    counter.changeInGroup(9);
    manager.undo(); // the flag was cleared: an ordinary group undoes alone
    EXPECT_EQ(manager.lastRunSteps(), 1);
}

TEST_F(UndoManagerTest, RemoveAllActionsClosesAnOpenLongGroup)
{
    manager.beginLongGroup();
    counter.changeInGroup(1);
    manager.removeAllActions();
    EXPECT_FALSE(manager.isLongGroupActive());
    EXPECT_FALSE(manager.canUndo());
    manager.endLongGroup(); // nothing open any more: no stray end marker
    EXPECT_EQ(manager.undoCount(), 0);
}

TEST_F(UndoManagerTest, LongGroupCallsFromAClosureWaitForTheRunToFinish)
{
    manager.beginUndoGrouping();
    manager.registerUndo([&] { manager.beginLongGroup(); });
    manager.endUndoGrouping();
    manager.undo();
    EXPECT_TRUE(manager.isLongGroupActive());
    // Registrations made during an undo go to the redo stack. An empty one shows that the begin
    // marker was not registered inside the run.
    EXPECT_EQ(manager.redoCount(), 0);
}

TEST_F(UndoManagerTest, WorkersQueueLongGroupsToTheOwnerThread)
{
    QThread *worker = QThread::create([&] {
        manager.beginLongGroup();
        manager.endLongGroup();
    });
    worker->start();
    // wait() blocks this thread without running its event loop, so the queued calls cannot have
    // run by the check below.
    worker->wait();
    delete worker;
    EXPECT_FALSE(manager.isLongGroupActive()); // nothing ran on the worker
    // Once the event loop turns, the queued begin and end run in order and leave their two markers
    // with nothing between them.
    EXPECT_TRUE(testsupport::waitUntil([&] { return manager.undoCount() == 2; }));
    EXPECT_FALSE(manager.isLongGroupActive());
}

} // namespace
