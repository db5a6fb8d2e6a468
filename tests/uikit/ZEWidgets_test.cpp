/*
 * Drives the widgets, drawing helpers and localisation through real Qt objects. Focus, layout and
 * painting depend on the event loop, so many tests show a window, change something, process events
 * and only then look at the result. Language, transformer environment, library hook and tint cache
 * are shared by the whole process, so tests put back what they set or measure only the difference
 * they cause. Child widgets are mostly raw pointers that belong to their Qt parent, and stay valid
 * only while that parent lives.
 */
#include "foundation/VelKit.h"
#include "foundation/QmDefaults.h"
#include "uikit/QmView.h"
#include "uikit/ZEControls.h"
#include "uikit/ZEDrawing.h"
#include "uikit/ZEFieldBinding.h"
#include "uikit/ZELibraryHooks.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZESplitView.h"
#include "uikit/ZETableView.h"
#include "uikit/ZETextField.h"
#include "uikit/ZEValueTransformer.h"
#include "uikit/ZEWindow.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"

namespace
{

// A window with a table of five rows and a field tagged 12 inside a box.
class TableFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<ZEWindow>();
        auto *central = new QWidget;
        auto *layout = new QVBoxLayout(central);
        table = new ZETableView;
        // setModel() does not take ownership, so the table is made the parent and deletes the
        // model with itself.
        model = new QStandardItemModel(5, 2, table);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 2; ++c)
                model->setItem(r, c, new QStandardItem(QStringLiteral("%1/%2").arg(r).arg(c)));
        model->setHorizontalHeaderLabels({ QStringLiteral("Amount"), QString() });
        // The second column has an empty title and carries its name in a separate role, which the
        // column menu has to fall back on.
        model->setHeaderData(1, Qt::Horizontal, QStringLiteral("Flag"), ZETableColumn::AltTitleRole);
        table->setModel(model);
        box = new QWidget;
        // The tag sits on the box and not on the field, so finding it from the focused field means
        // walking up the parents.
        box->setProperty("tag", 12);
        auto *boxLayout = new QVBoxLayout(box);
        field = new QLineEdit;
        boxLayout->addWidget(field);
        fallback = new QLineEdit;
        // 1001 is the tag the table looks for when the focused widget has no tagged ancestor.
        fallback->setProperty("tag", 1001);
        layout->addWidget(table);
        layout->addWidget(box);
        layout->addWidget(fallback);
        window->setCentralWidget(central);
        window->show();
        // A widget gets the keyboard focus only in an active window, so without this the focus
        // tests could not start.
        window->activateWindow();
    }
    // Gives -1 both for no selected row and for several, so a comparison with a row number also
    // proves that exactly one row is selected.
    int selectedRow() const
    {
        const auto rows = table->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    }
    void focus(QWidget *w)
    {
        w->setFocus();
        // Activation of the window arrives as an event, and the focus takes effect only after it.
        QApplication::processEvents();
    }

    // Only the window is owned here. The pointers below belong to its widget tree and dangle once
    // it is destroyed.
    std::unique_ptr<ZEWindow> window;
    ZETableView *table = nullptr;
    QStandardItemModel *model = nullptr;
    QWidget *box = nullptr;
    QLineEdit *field = nullptr;
    QLineEdit *fallback = nullptr;
};

TEST_F(TableFixture, MoveUpAndDownStepsThroughRowsAndStopsAtTheEnds)
{
    table->doMoveUp();
    EXPECT_EQ(selectedRow(), 0); // nothing selected: the first row
    table->doMoveUp();
    EXPECT_EQ(selectedRow(), 0);
    // Starting at row 0, four steps reach the last row and the remaining two must have no effect,
    // without wrapping round to the top.
    for (int i = 0; i < 6; ++i)
        table->doMoveDown();
    EXPECT_EQ(selectedRow(), 4);
    table->doMoveUp();
    EXPECT_EQ(selectedRow(), 3);

    // clearSelection() leaves the current index alone, so the next step has to go by the
    // selection: there is none, hence row 0 and not the row after 3.
    table->selectionModel()->clearSelection();
    table->doMoveDown();
    EXPECT_EQ(selectedRow(), 0);
}

TEST_F(TableFixture, MoveCommitsTheEditAndGivesTheFocusBack)
{
    focus(field);
    ASSERT_TRUE(field->hasFocus());
    int committed = 0;
    // QLineEdit emits this on Return or when it loses the focus, not from setText(). A count of 1
    // therefore means the move really took the focus away from the field.
    QObject::connect(field, &QLineEdit::editingFinished, [&] { ++committed; });
    field->setText(QStringLiteral("typed"));
    table->doMoveDown();
    EXPECT_EQ(committed, 1); // stored before the selection changed
    // The focus may come back only after the event loop has run, so the test polls for it instead
    // of checking once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return field->hasFocus(); }));

    focus(table); // no tagged ancestor: the view tagged 1001
    ASSERT_TRUE(table->hasFocus());
    table->doMoveDown();
    EXPECT_TRUE(testsupport::waitUntil([&] { return fallback->hasFocus(); }, 500))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
        << " field=" << field->hasFocus();
}

TEST_F(TableFixture, EmptyTableKeepsNoSelection)
{
    // Without rows there is no first row to select, so the usual answer to an empty selection does
    // not apply.
    model->removeRows(0, 5);
    table->doMoveDown();
    EXPECT_FALSE(table->selectionModel()->hasSelection());
}

TEST_F(TableFixture, ColumnMenuListsColumnsAndTogglesThem)
{
    QMenu *menu = table->columnMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Amount"));
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Flag"));
    // The action is checked while its column is visible, so triggering it once hides the column.
    menu->actions().at(1)->trigger();
    EXPECT_TRUE(table->horizontalHeader()->isSectionHidden(1));
    // Fetched again so that the check marks are read after the change.
    menu = table->columnMenu();
    EXPECT_FALSE(menu->actions().at(1)->isChecked());
}

TEST(TabularDigitsTest, ChoosesAFontWhoseDigitsLineUp)
{
    // Which fonts are installed differs between machines, so the test asks for the property of the
    // digits and never for a font name.
    EXPECT_TRUE(qmHasTabularDigits(qmTabularDigitsFont(QFont(QStringLiteral("Helvetica"), 8))));
    EXPECT_TRUE(qmHasTabularDigits(qmTabularDigitsFont(QApplication::font())));
}

// --- split views -----------------------------------------------------------------------------------

class SplitFixture : public ::testing::Test
{
protected:
    // Takes ownership of the view, gives it two panes and lays it out at a width of 1000. Divider
    // positions mean nothing before the view has its size, so tests call this first and move the
    // divider afterwards.
    void make(ZESplitView *s)
    {
        split.reset(s);
        split->addWidget(new QWidget);
        split->addWidget(new QWidget);
        split->resize(1000, 300);
        split->show();
        QApplication::processEvents();
    }
    std::unique_ptr<ZESplitView> split;
};

TEST_F(SplitFixture, DividerStopsAtTheLimits)
{
    make(new ZESplitView);
    split->setValueForKey(QStringLiteral("minLeft"), 200);
    // Keys are matched without regard to case.
    split->setValueForKey(QStringLiteral("MAXLEFT"), 400);
    EXPECT_EQ(split->handleWidth(), 1);
    // A position outside the limits is moved to the nearest one: 100 becomes 200 and 700 becomes
    // 400.
    split->moveDivider(100);
    EXPECT_EQ(split->firstPaneSize(), 200);
    split->moveDivider(700);
    EXPECT_EQ(split->firstPaneSize(), 400);
    split->moveDivider(300);
    EXPECT_EQ(split->firstPaneSize(), 300);
    // The limits of the right pane follow from those of the left one and the full width: 1000 -
    // 400 = 600 and 1000 - 200 = 800. The one-pixel handle is not subtracted.
    EXPECT_DOUBLE_EQ(split->minRight(), 600);
    EXPECT_DOUBLE_EQ(split->maxRight(), 800);

    split->resize(1200, 300); // the first pane keeps its width
    QApplication::processEvents();
    EXPECT_EQ(split->firstPaneSize(), 300);
    EXPECT_EQ(split->secondPaneSize(), 1200 - 300 - 1);
}

TEST_F(SplitFixture, FixRightKeepsTheSecondPane)
{
    make(new ZESplitView);
    split->setValueForKey(QStringLiteral("fixRight"), true);
    split->setLimits(0, 0, 100, 900);
    split->moveDivider(700);
    // Read from the view and not written as a number, so that only the resize is tested. With the
    // divider at 700 it is 1000 - 1 - 700 = 299, which leaves 500 for the first pane at a width of
    // 800.
    const int second = split->secondPaneSize();
    split->resize(800, 300);
    QApplication::processEvents();
    EXPECT_EQ(split->secondPaneSize(), second);
    EXPECT_EQ(split->firstPaneSize(), 800 - 1 - second);
}

TEST(SplitWarningTest, ThreePanesAreReported)
{
    // Created before the view, so the message is caught whether it comes from adding the third
    // pane or from showing the view.
    LogCapture capture;
    ZESplitView split;
    for (int i = 0; i < 3; ++i)
        split.addWidget(new QWidget);
    split.show();
    EXPECT_TRUE(capture.contains(QStringLiteral("We need exactly 2 subviews, not more not less")));
}

TEST_F(SplitFixture, WithoutLimitsTheFirstPaneTakesAll)
{
    make(new ZESplitView);
    // With no limit set, both values report the full width of the view.
    EXPECT_DOUBLE_EQ(split->minLeft(), 1000);
    EXPECT_DOUBLE_EQ(split->maxLeft(), 1000);
}

TEST_F(SplitFixture, CollapseAndExpandRestoreThePosition)
{
    // The typed pointer is kept for the calls that only this class has; the fixture still owns the
    // object.
    auto *collapsable = new ZESplitViewCollapsable;
    make(collapsable);
    collapsable->setLimits(100, 0, 200, 0);
    QPushButton button;
    QWidget group;
    collapsable->setToggleButton(&button);
    collapsable->setToggleGroupView(&group);
    collapsable->moveDivider(600);
    int changes = 0;
    QObject::connect(collapsable, &ZESplitViewCollapsable::collapsedChanged, [&] { ++changes; });

    collapsable->doToggleCollapse();
    EXPECT_TRUE(collapsable->isCollapsed());
    EXPECT_EQ(collapsable->secondPaneSize(), 0);
    // The position from before the collapse is remembered, because the second toggle needs it to
    // put the divider back at 600.
    EXPECT_DOUBLE_EQ(collapsable->lastDividerPosition(), 600);
    EXPECT_TRUE(button.isChecked());
    // A new top-level widget counts as hidden until it is shown, so this proves that collapsing
    // showed the group.
    EXPECT_FALSE(group.isHidden());

    collapsable->doToggleCollapse();
    EXPECT_FALSE(collapsable->isCollapsed());
    EXPECT_EQ(collapsable->firstPaneSize(), 600);
    EXPECT_FALSE(button.isChecked());
    EXPECT_TRUE(group.isHidden());
    // One signal for each toggle. Moving the divider happened before the connection and is not
    // counted.
    EXPECT_EQ(changes, 2);
}

// --- text fields -------------------------------------------------------------------------------

struct FocusLog : ZETextFieldDelegate {
    // The delegate calls and the store handler of the test append to the same list, so their
    // relative order can be checked.
    QStringList calls;
    void textFieldWillBecomeFirstResponder(ZETextField *) override { calls << QStringLiteral("willBecome"); }
    void textFieldDidBecomeFirstResponder(ZETextField *) override { calls << QStringLiteral("didBecome"); }
    void textFieldWillResignFirstResponder(ZETextField *) override { calls << QStringLiteral("willResign"); }
    void textFieldDidResignFirstResponder(ZETextField *) override { calls << QStringLiteral("didResign"); }
};

TEST(TextFieldTest, ReformatsThroughItsTransformerWhenEditingEnds)
{
    ZETransformerEnvironment::setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new ZETextField;
    auto *other = new QLineEdit;
    layout->addWidget(field);
    layout->addWidget(other);
    FocusLog log;
    field->setResponderDelegate(&log);
    field->setValueTransformer(std::make_shared<ZEAmountTransformer>());
    QVariant stored;
    QObject::connect(field, &ZETextField::valueEdited, [&](const QVariant &v) {
        stored = v;
        // Records the text as it is at the moment of the signal, which shows that the field was
        // reformatted before the value was passed on.
        log.calls << QStringLiteral("stored:") + field->text();
    });
    window.show();
    window.activateWindow();
    field->setFocus();
    QApplication::processEvents();
    // Text set by code while the field has the focus counts as an edit, so no key presses need to
    // be simulated.
    field->setText(QStringLiteral("1 234,5"));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(field->text(), QStringLiteral("1,234.50"));
    EXPECT_EQ(stored.value<Decimal>(), Decimal::fromUtf8("1234.5"));
    // The value is stored between the two resign calls, so a delegate that acts on the last one
    // already finds the new value.
    EXPECT_EQ(
        log.calls, (QStringList { "willBecome", "didBecome", "willResign", "stored:1,234.50", "didResign" }));
    // There is no fixture here to undo the locale, and it would otherwise carry over into later
    // tests.
    ZETransformerEnvironment::reset();
}

TEST(TextFieldTest, LeavingAFormattedFieldWithoutTypingStoresNothing)
{
    ZETransformerEnvironment::setLocale(QLocale(QLocale::German, QLocale::Germany));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new ZETextField;
    auto *other = new QLineEdit;
    layout->addWidget(field);
    layout->addWidget(other);
    field->setValueTransformer(std::make_shared<ZEAmountTransformer>());
    // Gives the field a value from outside, shown as "12,50". This is not an edit and must not
    // come back as a stored value.
    field->setValue(QVariant::fromValue(Decimal::fromUtf8("12.5")));
    int stores = 0;
    QObject::connect(field, &ZETextField::valueEdited, [&](const QVariant &) { ++stores; });
    window.show();
    window.activateWindow();
    // The second round matters because leaving the field the first time may format its text again,
    // and that must not look like typing when the field is left once more.
    for (int i = 0; i < 2; ++i) { // in and out again, as a click on the field and then elsewhere
        field->setFocus();
        QApplication::processEvents();
        other->setFocus();
        QApplication::processEvents();
    }
    EXPECT_EQ(stores, 0);
    EXPECT_EQ(field->text(), QStringLiteral("12,50"));
    // Confirms that the count above was zero because nothing changed, and not because the signal
    // never comes.
    field->setFocus();
    QApplication::processEvents();
    field->setText(QStringLiteral("13"));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(stores, 1) << "a typed change is stored";
    ZETransformerEnvironment::reset();
}

TEST(TextFieldTest, LazyFieldCommitsOncePerChangedEdit)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *lazy = new QmLazyTextField;
    auto *other = new QLineEdit;
    layout->addWidget(lazy);
    layout->addWidget(other);
    QStringList commits;
    QObject::connect(lazy, &QmLazyTextField::committed, [&](const QString &t) { commits << t; });
    window.show();
    window.activateWindow();
    // One complete visit to the field: focus in, edit, focus out. The commit is decided when the
    // focus leaves.
    auto cycle = [&](const std::function<void()> &edit) {
        lazy->setFocus();
        QApplication::processEvents();
        edit();
        other->setFocus();
        QApplication::processEvents();
    };
    cycle([] {});
    // The text changes and then returns to what it was on entry. Only the state at the start and
    // at the end is compared, so nothing is committed.
    cycle([&] {
        lazy->setText(QStringLiteral("x"));
        lazy->setText(QString());
    });
    cycle([&] { lazy->setText(QStringLiteral("abc")); });
    // The text already is "abc" from the previous visit, so setting it again is no change and the
    // list keeps its single entry.
    cycle([&] { lazy->setText(QStringLiteral("abc")); });
    EXPECT_EQ(commits, QStringList { "abc" });
}

TEST(LabelTest, LetsClicksThroughAndShowsNullAsEmpty)
{
    ZELabel label(QStringLiteral("x"));
    // With this attribute Qt passes mouse events to the widget beneath, so a label lying over a
    // control does not block it.
    EXPECT_TRUE(label.testAttribute(Qt::WA_TransparentForMouseEvents));
    label.setStringValue(QString());
    EXPECT_TRUE(label.text().isEmpty());
    // The key takes a bool and shows up as the frame shadow of the label.
    EXPECT_TRUE(label.setValueForKey(QStringLiteral("Raised"), true));
    EXPECT_EQ(label.frameShadow(), QFrame::Raised);
}

// --- localisation --------------------------------------------------------------------------------

TEST(LocalizationTest, WalkerTranslatesWindowsMenusAndHeaders)
{
    // Widgets carry lookup keys as their visible texts, and the walker replaces each with its
    // entry in the current language. The language must be set before the window is shown, since
    // that is when the replacement happens.
    ZELocalization::setLanguage(QStringLiteral("de"));
    ZELocalization::addEntries(QStringLiteral("de"),
        { { QStringLiteral("test.more"), QStringLiteral("Mehr...") },
            { QStringLiteral("test.title"), QStringLiteral("Titel") } });
    ZEWindow window;
    window.setWindowTitle(QStringLiteral("test.title"));
    QMenu *menu = window.menuBar()->addMenu(QStringLiteral("table.columns"));
    QAction *more = menu->addAction(QStringLiteral("test.more"));
    QAction *plain = menu->addAction(QStringLiteral("Plain..."));
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    auto *button = new QPushButton(QStringLiteral("common.cancel"));
    button->setToolTip(QStringLiteral("print.busy.cancel"));
    auto *iconOnly = new QToolButton;
    iconOnly->setText(QStringLiteral("common.ok"));
    // An icon-only button never displays its text, so the walker leaves the key in place.
    iconOnly->setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto *named = new QLineEdit(QStringLiteral("whatever"));
    // For this field the key is taken from the object name, and the translation replaces the text
    // it had.
    named->setObjectName(QStringLiteral("inout.credit"));
    auto *table = new QTableView;
    auto *model = new QStandardItemModel(0, 1, table);
    // The key is stored in the model, and the translated title is also read from there, not from
    // the header widget.
    model->setHorizontalHeaderLabels({ QStringLiteral("inout.document") });
    table->setModel(model);
    for (QWidget *w : { static_cast<QWidget *>(button), static_cast<QWidget *>(iconOnly),
             static_cast<QWidget *>(named), static_cast<QWidget *>(table) })
        layout->addWidget(w);
    window.setCentralWidget(central);
    window.show(); // translates itself when first shown

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Titel"));
    EXPECT_EQ(menu->title(), QStringLiteral("Spalten"));
    // Three dots in a translated text become a single ellipsis character. The action below has no
    // entry and keeps its three dots, so the replacement belongs to the translation.
    EXPECT_EQ(more->text(), QStringLiteral("Mehr…"));
    EXPECT_EQ(plain->text(), QStringLiteral("Plain...")); // no entry: unchanged
    EXPECT_EQ(button->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(iconOnly->text(), QStringLiteral("common.ok"));
    EXPECT_EQ(named->text(), QStringLiteral("Eingang"));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Dokument"));
    // The entry table is shared by the process, so the added texts are taken out again and the
    // language goes back to English.
    ZELocalization::removeEntries(QStringLiteral("de"), { QStringLiteral("test.more"), QStringLiteral("test.title") });
    ZELocalization::setLanguage(QStringLiteral("en"));
}

TEST(LocalizationTest, EveryEnglishKeyHasAGermanText)
{
    const QStringList english = ZELocalization::englishKeys();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(english.isEmpty());
    const QStringList german = ZELocalization::keys(QStringLiteral("de"));
    for (const QString &key : english)
        EXPECT_TRUE(german.contains(key)) << key.toStdString();
}

// --- views and drawing ---------------------------------------------------------------------------

TEST(QmViewTest, KeysColoursAndHosting)
{
    // Surrounding spaces are ignored, and each digit of the short form is doubled, so f00 reads as
    // ff0000. The opacity comes from the argument.
    const auto red = QmView::colorFromHexString(QStringLiteral(" #f00 "), 0.5);
    ASSERT_TRUE(red);
    EXPECT_EQ(red->red(), 255);
    // QColor keeps its components in 16 bits and cannot hold 0.5 exactly, hence the tolerance.
    EXPECT_NEAR(red->alphaF(), 0.5, 1e-4);
    EXPECT_EQ(QmView::colorFromHexString(QStringLiteral("abc"), 1),
        QmView::colorFromHexString(QStringLiteral("#aabbcc"), 1));
    // Four digits are refused and not read as a short form with opacity.
    EXPECT_FALSE(QmView::colorFromHexString(QStringLiteral("#abcd"), 1));
    EXPECT_FALSE(QmView::colorFromHexString(QStringLiteral("#ggg000"), 1));
    EXPECT_NEAR(QmView::colorFromHexString(QStringLiteral("800000"), 1)->redF(), 128 / 255.0, 1e-6);

    QmView view;
    // Set before the colour, because the colour key takes the opacity of the view: the hex text
    // has none of its own.
    view.setAlphaValue(0.4);
    EXPECT_TRUE(view.setValueForKey(QStringLiteral("BGColor"), QStringLiteral("ff0000")));
    ASSERT_TRUE(view.backgroundColor());
    EXPECT_NEAR(view.backgroundColor()->alphaF(), 0.4, 1e-6);
    // The return value says whether the key and the kind of value were accepted, not whether the
    // text was a readable colour. An unreadable one clears the background and still returns true,
    // whereas an invalid variant returns false.
    EXPECT_TRUE(view.setValueForKey(QStringLiteral("bg"), QStringLiteral("nonsense")));
    EXPECT_FALSE(view.backgroundColor());
    EXPECT_TRUE(view.setValueForKey(QStringLiteral("cornerRadius"), 6));
    EXPECT_DOUBLE_EQ(view.cornerRadius(), 6);
    EXPECT_FALSE(view.setValueForKey(QStringLiteral("unknown"), 1));
    EXPECT_FALSE(view.setValueForKey(QStringLiteral("bg"), QVariant()));

    view.resize(300, 200);
    view.show();
    auto *a = new QWidget;
    auto *b = new QWidget;
    EXPECT_EQ(view.setViewController(a), nullptr);
    EXPECT_EQ(a->geometry(), view.rect());
    // Hosting another widget hands back the previous one without a parent, so the caller now owns
    // it and has to delete it, as happens at the end for both widgets.
    QWidget *detached = view.setViewController(b);
    EXPECT_EQ(detached, a);
    EXPECT_EQ(a->parent(), nullptr);
    // The hosted widget must follow later size changes and not only fill the view when it is put
    // in.
    view.resize(400, 250);
    EXPECT_EQ(b->geometry(), view.rect());
    delete view.setViewController(nullptr);
    delete a;
}

// A splitter around a view never squeezes the hosted view below its minimum (it would be cut off),
// however much room its neighbour asks for.
TEST(QmViewTest, SplitterRespectsTheHostedMinimum)
{
    struct Greedy : QWidget {
        // The hint is far wider than the splitter, so the neighbour would take nearly all the room
        // if the hosted minimum did not hold.
        QSize sizeHint() const override { return { 2000, 10 }; }
    };
    QSplitter split(Qt::Horizontal);
    split.addWidget(new Greedy);
    auto *view = new QmView;
    split.addWidget(view);
    auto *hosted = new QWidget;
    // The minimum is set on the hosted widget, and the view has to pass it on because the splitter
    // only knows the view.
    hosted->setMinimumWidth(260);
    view->setViewController(hosted);
    // At 500 even an equal share would be only about 250, less than the minimum.
    for (const int width : { 700, 500 }) {
        split.resize(width, 200);
        split.show();
        QCoreApplication::processEvents();
        EXPECT_GE(view->width(), 260) << width;
    }
}

TEST(DrawingTest, ProportionalRectsColourKeysAndFrames)
{
    // Without enlarging, the size stays 100 by 50 and is centred: x = (300 - 100) / 2 = 100 and y
    // = (300 - 50) / 2 = 125. With it, the factor is 3, giving 300 by 150 at y = 75.
    EXPECT_EQ(qmProportionalRect(QSizeF(100, 50), QRectF(0, 0, 300, 300), false), QRectF(100, 125, 100, 50));
    EXPECT_EQ(qmProportionalRect(QSizeF(100, 50), QRectF(0, 0, 300, 300), true), QRectF(0, 75, 300, 150));
    // The opacity comes last in the key and is cut, not rounded: 0.5 * 255 = 127.5 gives 127, or
    // 7f.
    EXPECT_EQ(qmColorKey(QColor::fromRgbF(1, 1, 1, 0.5)), QStringLiteral("#ffffff7f"));
    EXPECT_EQ(qmColorKey(Qt::red), QStringLiteral("#ff0000ff"));

    QImage star(16, 16, QImage::Format_ARGB32_Premultiplied);
    star.fill(Qt::black);
    // Other tests may have filled the cache already, so only its growth is checked.
    const int before = qmTintCacheSize();
    qmImageWithColor(star, Qt::white, QStringLiteral("star"));
    qmImageWithColor(star, Qt::white, QStringLiteral("star"));
    EXPECT_EQ(qmTintCacheSize(), before + 1);
    // Another colour under the same name makes a second entry. The call without a name is not
    // cached, which is why the growth stops at 2.
    qmImageWithColor(star, Qt::black, QStringLiteral("star"));
    qmImageWithColor(star, Qt::black);
    EXPECT_EQ(qmTintCacheSize(), before + 2);
    EXPECT_EQ(qmImageWithColor(star, Qt::white).pixelColor(3, 3), QColor(Qt::white));

    QWidget parent;
    auto *view = new QWidget(&parent);
    // A width is rounded up so that the content still fits, 10.2 to 11, while a position goes to
    // the nearest pixel with halves away from zero.
    ZEView::setWidth(view, 10.2);
    EXPECT_EQ(view->width(), 11);
    ZEView::setX(view, 10.5);
    EXPECT_EQ(view->x(), 11);
    ZEView::setX(view, -10.5);
    EXPECT_EQ(view->x(), -11);

    QWidget stack;
    int heights[] = { 20, 30, 40 };
    for (int h : heights)
        (new QWidget(&stack))->resize(50, h);
    // Hidden children take no room. If this one were counted, its 99 pixels would appear in the
    // total below.
    auto *hiddenChild = new QWidget(&stack);
    hiddenChild->resize(50, 99);
    hiddenChild->hide();
    // The heights add up to 90, the two gaps of 5 to 10, and the margins to 8 + 4 = 12, together
    // 112.
    EXPECT_DOUBLE_EQ(ZEView::packVertically(&stack, 5, 8, 4), 112);
    EXPECT_EQ(ZEView::descendantOrSelf<QWidget>(&stack), &stack);
    EXPECT_EQ(ZEView::ancestorOrSelf<QPushButton>(view), nullptr);
}

TEST(ControlsTest, PopUpSeparatorsAndTextViewTabs)
{
    ZEPopUpButton popup;
    popup.addItems({ QStringLiteral("A"), QStringLiteral("---"), QStringLiteral("B") });
    // The dashes are an ordinary item until this call marks it as a separator. The item stays in
    // the list, so the indexes of the others do not shift.
    popup.updateSeparators();
    ASSERT_EQ(popup.count(), 3);
    EXPECT_EQ(popup.itemData(1, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("separator"));
    ZETextView text;
    // Tab moves on to the next widget instead of inserting a tab character.
    EXPECT_TRUE(text.tabChangesFocus());
    text.setTag(7);
    EXPECT_EQ(text.tag(), 7);
}

} // namespace

namespace
{

TEST(SplitAutosaveTest, DividerPositionSurvivesANewView)
{
    testsupport::TempFolder folder;
    // Declared before the views, so it is destroyed after them and is still there if a view writes
    // its position late.
    QmDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    auto make = [&] {
        auto split = std::make_unique<ZESplitView>();
        split->addWidget(new QWidget);
        split->addWidget(new QWidget);
        split->setLimits(100, 800, 100, 0);
        split->resize(1000, 300);
        split->show();
        QApplication::processEvents();
        return split;
    };
    {
        auto split = make();
        // The name and the defaults object together link the two views. The name is set once the
        // view has its panes, limits and size, so a restored position can be applied at once.
        split->setAutosaveName(QStringLiteral("main"), &defaults);
        split->moveDivider(321);
    }
    // The first view is already destroyed at this point, so the position can only come from the
    // defaults.
    auto again = make();
    again->setAutosaveName(QStringLiteral("main"), &defaults);
    EXPECT_EQ(again->firstPaneSize(), 321);
}

TEST(WindowTest, ClosingStoresTheEditAndTheLibraryIsTheOpenOne)
{
    QObject open, other;
    QObject *current = &open;
    // The hook reads the variable by reference, so a plain assignment later is enough to switch
    // the library.
    ZELibraryHooks::setCurrentLibraryHook([&] { return current; });
    auto *window = new ZEWindow;
    ZEWindowController controller(window, &open);
    auto *field = new ZETextField;
    window->setCentralWidget(field);
    // The optional tells a value that was never stored from one that was stored empty.
    std::optional<QVariant> stored;
    ZEFieldBinding binding(
        field, [] { return QVariant(QStringLiteral("old")); }, [&](const QVariant &v) { stored = v; });
    EXPECT_EQ(field->text(), QStringLiteral("old"));
    controller.showWindow();
    window->activateWindow();
    field->setFocus();
    QApplication::processEvents();
    field->setText(QStringLiteral("typed"));
    EXPECT_EQ(window->library(), &open);
    current = &other; // another library opened: the window reports it, with a warning
    {
        LogCapture capture;
        EXPECT_EQ(window->library(), &other);
        EXPECT_TRUE(capture.contains(QStringLiteral(" not found in ")));
    }
    // The field still has the focus and its text was never committed, so closing has to end the
    // edit itself or the typed text would be lost.
    window->close();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toString(), QStringLiteral("typed"));
    window->setRepresentedObject(42);
    EXPECT_EQ(window->representedObject().toInt(), 42);
    // The hook refers to local variables and must be gone before they are. Without it the window
    // reports no library, even though the controller was given one.
    ZELibraryHooks::reset();
    EXPECT_EQ(window->library(), nullptr);
}

} // namespace

namespace
{

TEST(TableHeaderTest, ImageHeadersAndMissingImages)
{
    ZETableView table;
    QStandardItemModel model(1, 2);
    QImage dot(14, 14, QImage::Format_ARGB32);
    dot.fill(Qt::red);
    testsupport::TempFolder folder;
    const QString path = folder.filePath(QStringLiteral("dot.png"));
    ASSERT_TRUE(dot.save(path));
    model.setHeaderData(0, Qt::Horizontal, path, ZETableColumn::ImageNameRole);
    // A path that leads nowhere must give a null image, and painting the header below has to cope
    // with that.
    model.setHeaderData(
        1, Qt::Horizontal, QStringLiteral(":/no/such/image.png"), ZETableColumn::ImageNameRole);
    table.setModel(&model);
    auto *header = qobject_cast<ZEHeaderView *>(table.horizontalHeader());
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->sectionImage(0).isNull());
    EXPECT_TRUE(header->sectionImage(1).isNull());
    table.resize(300, 100);
    table.show();
    QApplication::processEvents(); // paints both kinds of header
}

TEST(DrawingTest, TiledPiecesOfASixteenPointImage)
{
    // The ends are 5 wide and keep their size, which leaves 16 - 10 = 6 for the tile and 41 - 10 =
    // 31 to fill: five whole tiles and a strip of 1 at x = 35. Each pair holds the source
    // rectangle first and the target second.
    const auto pieces = qmTiledPieces(QSizeF(16, 10), QRectF(0, 0, 41, 10), 5);
    ASSERT_EQ(pieces.size(), 1 + 5 + 1 + 1);
    EXPECT_EQ(pieces.first().second, QRectF(0, 0, 5, 10));
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(pieces[i].second.width(), 6);
    EXPECT_EQ(pieces[6].second, QRectF(35, 0, 1, 10));
    EXPECT_EQ(pieces.last().second, QRectF(36, 0, 5, 10));
    EXPECT_EQ(pieces.last().first, QRectF(11, 0, 5, 10));
}

} // namespace

namespace
{

struct MenuSource : ZEMenuDelegate {
    QMenu *answer = nullptr;
    int updates = 0;
    // A null answer arrives as an optional that holds a null pointer, which is not the same as an
    // empty optional.
    std::optional<QMenu *> menuForView(QWidget *, const QPoint &) override { return answer; }
    void updateMenuVisibility(QMenu *) override { ++updates; }
};

TEST(TableMenuTest, DelegateWithoutMenuKeepsThePreviousOne)
{
    ZETableView table;
    MenuSource source;
    QMenu first;
    table.setMenuDelegate(&source);
    source.answer = &first;
    EXPECT_EQ(table.contextMenuAt(QPoint(1, 1)), &first);
    source.answer = nullptr;
    EXPECT_EQ(table.contextMenuAt(QPoint(1, 1)), &first);
    // The update call is made for each request, also when the earlier menu is kept.
    EXPECT_EQ(source.updates, 2);
    // Removing the delegate does not clear the menu it supplied last.
    table.setMenuDelegate(nullptr);
    EXPECT_EQ(table.currentContextMenu(), &first);
}

} // namespace

TEST(DrawingTest, NormalizedFramesRoundEachValueHalfAwayFromZero)
{
    // Each of the four values is rounded alone, so the right edge is not kept: 10.5 + 99.5 is 110,
    // but the result ends at 11 + 100 = 111. Halves go away from zero, so -0.5 becomes -1, and a
    // width of 0.49 collapses to 0.
    const std::pair<QRectF, QRectF> table[] = {
        { QRectF(10.5, -0.5, 99.5, 20.4), QRectF(11, -1, 100, 20) },
        { QRectF(-10.5, 10.49, 0.5, 0.49), QRectF(-11, 10, 1, 0) },
        { QRectF(3, 4, 5, 6), QRectF(3, 4, 5, 6) },
        { QRectF(-2.51, 2.51, 7.5, 8.5), QRectF(-3, 3, 8, 9) },
    };
    for (const auto &[frame, expected] : table)
        EXPECT_EQ(qmNormalizedFrame(frame), expected) << frame.x() << " " << frame.y();

    QWidget parent;
    auto *view = new QWidget(&parent);
    // The widget is returned to allow chaining, and a null widget is passed through without being
    // touched.
    EXPECT_EQ(ZEView::normalizeFrame(view, QRectF(10.5, -0.5, 99.5, 20.4)), view);
    EXPECT_EQ(view->geometry(), QRect(11, -1, 100, 20));
    EXPECT_EQ(ZEView::normalizeFrame(nullptr, QRectF(1, 2, 3, 4)), nullptr);
}

// A text with a count takes the form of its language for that count: "1 document", "2 documents",
// and the French "one" form for 0 as well.
TEST(LocalizationTest, CountsTakeThePluralFormOfTheLanguage)
{
    const QString language = ZELocalization::language();
    const QString key = QStringLiteral("test.merge");
    // The plain key holds the general form, and the suffix marks the form for one.
    const QStringList keys { key, key + QStringLiteral(".one") };
    ZELocalization::addEntries(QStringLiteral("en"),
        { { key, QStringLiteral("Merge %n documents?") }, { key + QStringLiteral(".one"), QStringLiteral("Merge %n document?") } });
    ZELocalization::addEntries(QStringLiteral("de"),
        { { key, QStringLiteral("%n Dokumente zusammenführen?") }, { key + QStringLiteral(".one"), QStringLiteral("Ein Dokument zusammenführen?") } });
    ZELocalization::addEntries(QStringLiteral("fr"),
        { { key, QStringLiteral("Fusionner %n documents ?") }, { key + QStringLiteral(".one"), QStringLiteral("Fusionner %n document ?") } });
    ZELocalizationTranslator translator;
    QCoreApplication::installTranslator(&translator);
    const struct {
        const char *language;
        qint64 n;
        const char *text;
    } cases[] = {
        { "en", 1, "Merge 1 document?" },
        { "en", 2, "Merge 2 documents?" },
        { "en", 0, "Merge 0 documents?" },
        { "de", 1, "Ein Dokument zusammenführen?" },
        { "de", 3, "3 Dokumente zusammenführen?" },
        { "fr", 0, "Fusionner 0 document ?" },
        { "fr", 2, "Fusionner 2 documents ?" },
    };
    for (const auto &c : cases) {
        ZELocalization::setLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(vel::lcn(key, c.n), QString::fromUtf8(c.text)) << c.language << " " << c.n;
    }
    // Entries and language are process-wide, so everything added here is removed and the language
    // found at the start is set again.
    QCoreApplication::removeTranslator(&translator);
    for (const char *lang : { "en", "de", "fr" })
        ZELocalization::removeEntries(QString::fromLatin1(lang), keys);
    ZELocalization::setLanguage(language);
}
