/*
 * Tests three parts of the kit that share no objects: token formatters against the field
 * transformers, the look and mouse handling of a segmented control, and an undo menu item bound to
 * an undo manager. Formatters and locale are process-wide, so the first test puts them back at its
 * end. The control gets its mouse events directly and is never shown.
 */
#include "uikit/AppDocTypeSegmentedControl.h"
#include "uikit/ZEDrawing.h"
#include "uikit/ZEUikit.h"
#include "uikit/ZEValueTransformer.h"

#include "foundation/ZEToken.h"
#include "foundation/ZEUndoManager.h"

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace
{

// The amount token and the amount field show an amount alike (the same rounding and separators).
TEST(TokenFormattersTest, TokensWriteAmountsAndDatesAsTheFieldsShowThem)
{
    // A copy of the process-wide formatters, written back through shared() at the end so that the
    // test leaves them as it found them.
    const ZETokenFormatters saved = ZETokenFormatters::shared();
    qmInstallTokenFormatters();
    ZETokenAmount token(QStringLiteral("Amount"), QStringLiteral("gross"), QStringLiteral("original"));
    ZETokenDate date(QStringLiteral("Date"), QStringLiteral("date"), QStringLiteral("short"));
    for (const char *localeName : { "en_US", "de_DE", "fr_CH" }) {
        ZETransformerEnvironment::setLocale(QLocale(QString::fromLatin1(localeName)));
        // Each value has a 5 in its third decimal place, halfway between two amounts, where
        // rounding modes part. With ties going to the even digit, 2.345 becomes 2.34 but 2.355
        // becomes 2.36. Parsing from text keeps the ties exact; a double cannot hold 2.345.
        for (const char *value : { "2.345", "2.355", "-1234.565", "0.005" }) {
            const QVariant amount = QVariant::fromValue(Decimal::fromUtf8(value));
            const ZETokenMapSource doc(QVariantMap { { QStringLiteral("qmGross"), amount },
                { QStringLiteral("date"), QDateTime(QDate(2024, 3, 4), QTime(12, 0)) } });
            EXPECT_EQ(token.transformedObject(doc), ZEAmountTransformer().transformedValue(amount).toString())
                << localeName << " " << value;
            EXPECT_EQ(date.transformedObject(doc),
                ZEShortDateTransformer().transformedValue(QDate(2024, 3, 4)).toString())
                << localeName;
        }
    }
    // The loop only shows that token and field agree; with a fixed locale the text itself can be
    // checked, 2.34 and not 2.35.
    ZETransformerEnvironment::setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const ZETokenMapSource doc(
        QVariantMap { { QStringLiteral("qmGross"), QVariant::fromValue(Decimal::fromUtf8("2.345")) } });
    EXPECT_EQ(token.transformedObject(doc), QStringLiteral("2.34"));
    ZETransformerEnvironment::reset();
    ZETokenFormatters::shared() = saved;
}

TEST(SegmentedControlTest, LooksFollowSelectionHoverAndPress)
{
    std::unique_ptr<AppDocTypeSegmentedControl> control(AppDocTypeSegmentedControl::makeDoctypeControl());
    // Three segments across 90 pixels: in the events below x = 45 falls into segment 1 and x = 10
    // into segment 0.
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
    // Hover works in opposite directions: the selected segment fades to 0.9, while an unselected
    // one rises from 0 to 0.1, and to 0.35 when pressed.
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
    // The language is fixed because "Undo Rename" is compared as English text below.
    qmInstallUikit(QStringLiteral("en"));
    EXPECT_TRUE(ZEValueTransformer::valueTransformerForName(QStringLiteral("ZEAmountTransformer")));
    // Declared before actions, which gets its address, and so destroyed after it.
    ZEUndoManager manager;
    QObject owner;
    ZEUndoActions actions(&manager, &owner);
    EXPECT_FALSE(actions.undoAction()->isEnabled());
    int value = 0;
    // The callback and the name go into one group, which becomes a single undo step once it is
    // closed; the item is checked after that.
    manager.beginUndoGrouping();
    manager.registerUndo([&] { value = 1; });
    manager.setActionName(QStringLiteral("Rename"));
    manager.endUndoGrouping();
    EXPECT_TRUE(actions.undoAction()->isEnabled());
    EXPECT_EQ(actions.undoAction()->text(), QStringLiteral("Undo Rename"));
    actions.undoAction()->trigger();
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(actions.undoAction()->isEnabled());

    // An open long group switches the item off. The name "Import" afterwards comes from the
    // manager: nothing here sets it, and "Rename" has already been undone.
    manager.beginLongGroup();
    EXPECT_FALSE(actions.undoAction()->isEnabled());
    manager.endLongGroup();
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Import"));
}

} // namespace
