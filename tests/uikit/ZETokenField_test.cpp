/*
 * Tests a text field whose content is a template, a list of literal strings and tokens, with the
 * tokens drawn as chips. The tests set a value, edit it by keys, input method, clipboard or token
 * menu, and read it back; shape() turns templates into strings so that tokens compare by content.
 * Edits also arrive through the templateEdited signal. The last test needs no widget: it checks
 * the transformers between a template, its stored string, a preview and a file path.
 */
#include "uikit/ZETokenField.h"

#include "uikit/ZEUikit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace
{

ZETokenPtr dateToken(const QString &option = QString())
{
    return ZEToken::make(QStringLiteral("ZETokenDate"), QStringLiteral("Date"), QStringLiteral("date"), option);
}
ZETokenPtr contactToken()
{
    return ZEToken::make(QStringLiteral("ZEToken"), QStringLiteral("Contact"), QStringLiteral("contact"));
}

// "<Title key option>" for each token, the text itself for literal text.
QStringList shape(const ZETemplate &templ)
{
    QStringList out;
    for (const ZETemplateElement &element : templ) {
        // An element holds either a string or a token; a null token leaves no entry, so the list
        // can be shorter than the template.
        if (const QString *text = std::get_if<QString>(&element))
            out << *text;
        else if (const ZETokenPtr &token = std::get<ZETokenPtr>(element))
            out << QStringLiteral("<%1 %2 %3 %4>").arg(token->className(), token->title(), token->key(), token->option());
    }
    return out;
}

// The settings screens' template editor, until they place it: a palette to take tokens from and
// an editable field, shown in a window of its own.
class TokenWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmInstallUikit();
        auto *layout = new QVBoxLayout(&window);
        palette = new ZETokenSettingsReadOnlyField;
        field = new ZETokenSettingsField;
        layout->addWidget(palette);
        layout->addWidget(field);
        window.resize(480, 120);
        palette->setObjectValue({ dateToken(), contactToken() });
        field->setObjectValue({ dateToken(QStringLiteral("year")), QStringLiteral(" - "), contactToken() });
        window.show();
        window.activateWindow();
        field->setFocus();
        QApplication::processEvents();
    }

    QWidget window;
    ZETokenSettingsReadOnlyField *palette = nullptr;
    ZETokenSettingsField *field = nullptr;
};

} // namespace

TEST_F(TokenWindow, showsTokensAsChipsAndReadsThemBack)
{
    EXPECT_EQ(shape(field->objectValue()),
        (QStringList { "<ZETokenDate Date date year>", " - ", "<ZEToken Contact contact >" }));
    // In the plain text a token is a single character, U+FFFC, however long its title is. That is
    // why one backspace removes a chip and why the cursor positions 0 to 1 select exactly the
    // first one in the clipboard test.
    EXPECT_EQ(field->toPlainText().count(QChar::ObjectReplacementCharacter), 2);

    // Each chip is as wide as its text and drawn in the highlight colour.
    const auto rects = field->tokenRects();
    ASSERT_EQ(rects.size(), 2);
    const QFontMetrics metrics(field->font());
    EXPECT_GE(rects[0].second.width(), metrics.horizontalAdvance(rects[0].first->displayString()));
    EXPECT_LT(rects[0].second.right(), rects[1].second.left());
    EXPECT_EQ(field->tokenAt(rects[1].second.center()), rects[1].first);
    const QImage image = field->viewport()->grab().toImage();
    // Past the last chip the viewport is empty; inside a chip its fill differs from that.
    const QColor background = image.pixelColor(image.width() - 3, rects[1].second.center().y());
    const QRect chip = rects[1].second;
    // Counts the pixels in one row near the chip's top that are not background, leaving out a
    // margin at each end. A chip 44 wide gives 39 samples, and more than 20 of them must differ,
    // so a thin outline or a few letters would not be enough.
    int filled = 0;
    for (int x = chip.left() + 2; x < chip.right() - 2; ++x)
        filled += image.pixelColor(x, chip.top() + 3) != background;
    EXPECT_GT(filled, (chip.width() - 4) / 2);

    // The palette shows titles and offers no menus; the field shows the chosen option.
    EXPECT_EQ(palette->displayStringForToken(*dateToken(QStringLiteral("year"))), QStringLiteral("Date"));
    EXPECT_TRUE(field->displayStringForToken(*dateToken(QStringLiteral("year"))).startsWith(QStringLiteral("Date (")));
    EXPECT_FALSE(palette->offersTokenMenus());
    EXPECT_TRUE(palette->isReadOnly());
    EXPECT_EQ(palette->focusPolicy(), Qt::NoFocus);

    // The stored form goes through the template transformer both ways.
    const QString stored = field->storedTemplate();
    ZETokenSettingsField other;
    other.setStoredTemplate(stored);
    EXPECT_EQ(shape(other.objectValue()), shape(field->objectValue()));
    // Text that cannot be decoded empties the field; the tokens loaded just before do not stay.
    other.setStoredTemplate(QStringLiteral("not a template"));
    EXPECT_TRUE(other.objectValue().isEmpty());
}

TEST_F(TokenWindow, typingMakesTextAlsoRightAfterAChip)
{
    ZETemplate edited;
    QObject::connect(field, &ZETokenSettingsField::templateEdited, [&](const ZETemplate &t) { edited = t; });
    // The end lies right after the Contact chip, where Qt would by default give typed text the
    // format of the character before it. The new text has to come out as an element of its own,
    // not as part of the chip.
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, QStringLiteral("x,y"));
    QTest::keyClick(field, Qt::Key_Return); // one line
    EXPECT_EQ(shape(field->objectValue()),
        (QStringList { "<ZETokenDate Date date year>", " - ", "<ZEToken Contact contact >", "x,y" }));
    EXPECT_EQ(shape(edited), shape(field->objectValue()));
    // A composed character (an input method) right after a chip is text too.
    field->moveCursor(QTextCursor::End);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    // Sent as an event because an input method commits text without a key press, so code that
    // handles key presses alone would miss it.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("\u00e9"));
    QApplication::sendEvent(field, &composed);
    EXPECT_EQ(shape(field->objectValue()).last(), QStringLiteral("\u00e9"));
    // Takes away the é, and the next line restores "x,y". Of the four backspaces that follow,
    // three remove y, the comma and x, and the fourth the whole Contact chip.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("x,y"));
    // Backspace takes the chip as one.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(shape(field->objectValue()), (QStringList { "<ZETokenDate Date date year>", " - " }));
}

TEST_F(TokenWindow, copyAndPasteCarryTokensThroughTheClipboard)
{
    field->selectAll();
    field->copy();
    const QMimeData *data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->hasFormat(QStringLiteral("ZETokenInfo")));
    // The plain text for other programs uses the titles only: Date appears without its year
    // option.
    EXPECT_EQ(data->text(), QStringLiteral("Date - Contact"));

    ZETokenSettingsField target;
    target.setObjectValue({ QStringLiteral("Export ") });
    target.moveCursor(QTextCursor::End);
    target.paste();
    const ZETemplate pasted = target.objectValue();
    EXPECT_EQ(shape(pasted),
        (QStringList { "Export ", "<ZETokenDate Date date year>", " - ", "<ZEToken Contact contact >" }));
    // Copies: changing the pasted token leaves the original alone.
    std::get<ZETokenPtr>(pasted[1])->setOption(QStringLiteral("month"));
    EXPECT_EQ(std::get<ZETokenPtr>(field->objectValue()[0])->option(), QStringLiteral("year"));

    // Plain text from other programs comes in as text, on one line.
    auto *plain = new QMimeData;
    plain->setText(QStringLiteral("a\nb"));
    // The clipboard takes ownership of plain, so nothing deletes it here.
    QApplication::clipboard()->setMimeData(plain);
    target.moveCursor(QTextCursor::End);
    target.paste();
    EXPECT_EQ(shape(target.objectValue()).last(), QStringLiteral("a b"));

    // A part of the selection: only the chip.
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(1, QTextCursor::KeepAnchor);
    field->setTextCursor(cursor);
    field->copy();
    EXPECT_EQ(shape(*qmTokensFromMimeData(QApplication::clipboard()->mimeData())),
        QStringList { "<ZETokenDate Date date year>" });
}

TEST_F(TokenWindow, tokenMenuOffersTheOptionsAndFollowsTheChoice)
{
    const ZETokenPtr date = std::get<ZETokenPtr>(field->objectValue()[0]);
    // The caller owns the menu. Actions match options() by index, with the option's key as data
    // and its title as text, as index 3 shows below.
    std::unique_ptr<QMenu> menu(menuWithTokenField(date, field));
    ASSERT_TRUE(menu);
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), date->options().size());
    QStringList checked;
    for (QAction *action : actions) {
        EXPECT_TRUE(action->isEnabled());
        if (action->isChecked())
            checked << action->data().toString();
    }
    EXPECT_EQ(checked, QStringList { "year" });
    EXPECT_EQ(actions[3]->data().toString(), QStringLiteral("month"));
    EXPECT_EQ(actions[3]->text(), date->options()[3].title);

    // Measured while "year" is chosen: its text in brackets makes the chip wider than the bare
    // title that "iso" leaves.
    const int widthBefore = field->tokenRects()[0].second.width();
    ZETemplate edited;
    QObject::connect(field, &ZETokenSettingsField::templateEdited, [&](const ZETemplate &t) { edited = t; });
    actions[0]->trigger(); // "iso", the first option: the chip shows only the title
    EXPECT_EQ(date->option(), QStringLiteral("iso"));
    EXPECT_TRUE(edited.isEmpty()); // reported once the menu is gone
    // The report waits for the event loop, so edited is still empty after trigger() and filled
    // after this call.
    QApplication::processEvents();
    ASSERT_FALSE(edited.isEmpty());
    EXPECT_EQ(std::get<ZETokenPtr>(edited[0])->option(), QStringLiteral("iso"));
    EXPECT_LT(field->tokenRects()[0].second.width(), widthBefore);

    // Fewer than two options: no menu; an unset option checks nothing.
    EXPECT_EQ(menuWithTokenField(contactToken(), field), nullptr);
    std::unique_ptr<QMenu> unset(menuWithTokenField(dateToken(), field));
    for (QAction *action : unset->actions())
        EXPECT_FALSE(action->isChecked());
}

TEST(TokenTransformers, registeredAndPreviewTheStoredTemplate)
{
    qmInstallUikit();
    const auto templ = ZEValueTransformer::valueTransformerForName(QStringLiteral("QmTemplateTokenTransformer"));
    const auto preview = ZEValueTransformer::valueTransformerForName(QStringLiteral("ZETokenTransformer"));
    const auto path = ZEValueTransformer::valueTransformerForName(QStringLiteral("ZETokenFilePathTransformer"));
    ASSERT_TRUE(templ && preview && path);

    const ZETemplate value { ZEToken::make(QStringLiteral("ZEToken"), QStringLiteral("Reference"), QStringLiteral("name")),
        QStringLiteral("-x") };
    const QVariant stored = templ->reverseTransformedValue(QVariant::fromValue(value));
    ASSERT_EQ(stored.metaType(), QMetaType::fromType<QString>());
    EXPECT_EQ(shape(templ->transformedValue(stored).value<ZETemplate>()), shape(value));
    // A missing value is stored as a string, not as an invalid QVariant. In the forward direction
    // a wrong type (42) or undecodable text does give an invalid one, so callers can tell that the
    // template was unreadable.
    EXPECT_EQ(templ->reverseTransformedValue(QVariant()), QVariant(QString(QLatin1String(""))));
    EXPECT_FALSE(templ->transformedValue(42).isValid());
    EXPECT_FALSE(templ->transformedValue(QStringLiteral("%%%")).isValid());

    // The Reference token contributes "123" and the literal part "-x" follows unchanged.
    EXPECT_EQ(preview->transformedValue(stored).toString(), QStringLiteral("123-x"));
    EXPECT_FALSE(preview->transformedValue(QStringLiteral("%%%")).isValid());
    EXPECT_EQ(preview->reverseTransformedValue(QStringLiteral("abc")), QVariant(QStringLiteral("abc")));

    // The path is built part by part: slashes split a folder text, ".." is dropped and not
    // resolved, and the empty part after the last slash vanishes. This leaves Firma, 2024 and
    // Belege, with ".pdf" put on the end. Resolving ".." would have lost Firma.
    const QString folders = qmBelvoraDataSerialize({ QStringLiteral("Firma/../2024/"), QStringLiteral("Belege") });
    EXPECT_EQ(path->transformedValue(folders).toString(), QStringLiteral("Firma/2024/Belege.pdf"));
    // Both sides of the slash are blank, so no part remains and the result is no path at all, not
    // a bare ".pdf".
    EXPECT_FALSE(path->transformedValue(qmBelvoraDataSerialize({ QStringLiteral(" / ") })).isValid());
    EXPECT_FALSE(path->transformedValue(QVariant()).isValid());
}
