#include "uikit/AppDocTypeSegmentedControl.h"
#include "uikit/ZEDrawing.h"
#include "uikit/ZEUikit.h"
#include "uikit/ZEValueTransformer.h"

#include "foundation/ZEUndoManager.h"

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace
{

TEST(SegmentedControlTest, LooksFollowSelectionHoverAndPress)
{
    std::unique_ptr<AppDocTypeSegmentedControl> control(AppDocTypeSegmentedControl::makeDoctypeControl());
    control->resize(90, 28);
    ASSERT_EQ(control->segments().size(), 3);
    EXPECT_EQ(control->dividerCount(), 2);
    control->setSelectedSegment(1);
    EXPECT_EQ(control->backgroundColorForSegment(1), belvoraCreditColor());
    EXPECT_EQ(control->foregroundColorForSegment(1), QColor(Qt::white));
    EXPECT_EQ(control->foregroundColorForSegment(0), belvoraDebitColor());
    EXPECT_EQ(control->backgroundColorForSegment(0).alpha(), 0);

    QMouseEvent move(
        QEvent::MouseMove, QPointF(45, 10), QPointF(45, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control.get(), &move);
    EXPECT_EQ(control->hoveredSegment(), 1);
    EXPECT_NEAR(control->backgroundColorForSegment(1).alphaF(), 0.9, 0.01);
    QMouseEvent over(
        QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control.get(), &over);
    EXPECT_NEAR(control->backgroundColorForSegment(0).alphaF(), 0.1, 0.01);

    int selected = -1;
    QObject::connect(
        control.get(), &AppDocTypeSegmentedControl::segmentSelected, [&](int i) { selected = i; });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control.get(), &press);
    EXPECT_NEAR(control->backgroundColorForSegment(0).alphaF(), 0.35, 0.01);
    // Released outside the control: still selects what was pressed; the selection is the owner's.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(400, 90), QPointF(400, 90), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control.get(), &release);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(control->selectedSegment(), 1);

    EXPECT_FALSE(qmDoctypeSegmentFromRaw(3));
    EXPECT_EQ(qmAllDoctypeSegments(),
        (QList<DoctypeSegment> { DoctypeSegment::debit, DoctypeSegment::credit, DoctypeSegment::document }));
}

TEST(UndoActionsTest, MenuItemsFollowTheManager)
{
    qmInstallUikit(QStringLiteral("en"));
    EXPECT_TRUE(ZEValueTransformer::valueTransformerForName(QStringLiteral("ZEAmountTransformer")));
    ZEUndoManager manager;
    QObject owner;
    ZEUndoActions actions(&manager, &owner);
    EXPECT_FALSE(actions.undoAction()->isEnabled());
    int value = 0;
    manager.beginUndoGrouping();
    manager.registerUndo([&] { value = 1; });
    manager.setActionName(QStringLiteral("Rename"));
    manager.endUndoGrouping();
    EXPECT_TRUE(actions.undoAction()->isEnabled());
    EXPECT_EQ(actions.undoAction()->text(), QStringLiteral("Undo Rename"));
    actions.undoAction()->trigger();
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(actions.undoAction()->isEnabled());

    manager.beginLongGroup();
    EXPECT_FALSE(actions.undoAction()->isEnabled());
    manager.endLongGroup();
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Import"));
}

} // namespace
