/*
 * Drives an IBAN text field and an IBAN combo box with key presses and focus changes, then checks
 * what they report, keep and mark. The fixture puts both into one window with a plain line edit,
 * since moving the focus there is one way to end an edit and Return is the other. The field
 * reports a valid text as typed, the combo box its upper-case form without spaces. The last test
 * calls the check function alone, without a window.
 */
#include "uikit/ZEIBANTextField.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace
{

// The two differ in the last digit, and that breaks the checksum: modulo 97, as the IBAN standard
// takes it, the first gives 1 and the second 28.
const QString kValid = QStringLiteral("de89 3704 0044 0532 0130 00");
const QString kWrongCheck = QStringLiteral("DE89 3704 0044 0532 0130 01");

// The IBAN entry of the bank panel and the contact settings, until they place it: both controls
// in a window of their own, and a field beside them to move the focus to.
class IBANWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        // The layout makes window the parent of all three, so window deletes them and the pointers
        // own nothing.
        field = new ZEIBANTextField;
        combo = new ZEIBANComboBox;
        other = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(combo);
        layout->addWidget(other);
        field->setPlaceholderText(QStringLiteral("IBAN"));
        combo->lineEdit()->setPlaceholderText(QStringLiteral("Account"));
        window.show();
        // A widget has the focus only in the active window, and the tests end edits by moving the
        // focus.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }

    // Replaces the whole text of target: without the selection the keys would add to what an
    // earlier step left there.
    void type(QWidget *target, const QString &text)
    {
        target->setFocus();
        QApplication::processEvents();
        if (auto *edit = qobject_cast<QLineEdit *>(target))
            edit->selectAll();
        else if (auto *box = qobject_cast<QComboBox *>(target))
            box->lineEdit()->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    QWidget window;
    ZEIBANTextField *field = nullptr;
    ZEIBANComboBox *combo = nullptr;
    QLineEdit *other = nullptr;
};

} // namespace

TEST_F(IBANWindow, fieldEndsEditingOnlyWithAValidIBANOrNothing)
{
    QStringList stored;
    QObject::connect(field, &ZETextField::valueEdited, [&](const QVariant &v) { stored << v.toString(); });

    type(field, kValid);
    ASSERT_TRUE(field->hasFocus());
    // A placeholder set during an edit does not last: ending the edit brings back "IBAN", the one
    // from before.
    field->setPlaceholderText(QStringLiteral("changed while editing"));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(stored, QStringList { kValid });
    EXPECT_FALSE(field->isMarkedInvalid());
    EXPECT_EQ(field->oldPlaceholderString(), QStringLiteral("IBAN"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("IBAN"));

    // A wrong check digit: not stored, the text stays for correction, marked.
    type(field, kWrongCheck);
    // Return and the focus change both try to end the edit; stored.size() staying 1 shows that
    // neither reports the rejected text.
    QTest::keyClick(field, Qt::Key_Return);
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(stored.size(), 1);
    EXPECT_EQ(field->value().toString(), kValid);
    EXPECT_EQ(field->text(), kWrongCheck);
    EXPECT_TRUE(field->isMarkedInvalid());
    EXPECT_NE(field->palette().color(QPalette::Text), QApplication::palette(field).color(QPalette::Text));

    // Emptying the field is allowed.
    field->setFocus();
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(stored.last(), QString());
    EXPECT_FALSE(field->isMarkedInvalid());
    EXPECT_EQ(field->palette().color(QPalette::Text), QApplication::palette(field).color(QPalette::Text));
}

TEST_F(IBANWindow, comboBoxReportsOnlyValidIBANsNormalised)
{
    QStringList reported;
    QObject::connect(combo, &ZEIBANComboBox::ibanEdited, [&](const QString &iban) { reported << iban; });
    combo->addItem(QStringLiteral("CH93 0076 2011 6238 5295 7"));

    type(combo, kValid);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(reported, QStringList { QStringLiteral("DE89370400440532013000") });
    EXPECT_EQ(combo->count(), 1); // typed IBANs do not join the list

    type(combo, kWrongCheck);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(reported.size(), 1);
    EXPECT_TRUE(combo->isMarkedInvalid());
    EXPECT_EQ(combo->currentText(), kWrongCheck);
    EXPECT_EQ(combo->lineEdit()->placeholderText(), QStringLiteral("Account"));
    EXPECT_EQ(combo->oldPlaceholderString(), QStringLiteral("Account"));

    combo->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices by the user, so the
    // test emits it. The list entry is reported without its spaces, like typed text.
    Q_EMIT combo->activated(0);
    EXPECT_EQ(reported.last(), QStringLiteral("CH9300762011623852957"));
    EXPECT_FALSE(combo->isMarkedInvalid());
}

TEST(IBANCheck, acceptsEmptyTextAndValidIBANsOnly)
{
    EXPECT_TRUE(qmIsAcceptableIBAN(QString()));
    EXPECT_TRUE(qmIsAcceptableIBAN(QStringLiteral("  ")));
    EXPECT_TRUE(qmIsAcceptableIBAN(kValid));
    EXPECT_FALSE(qmIsAcceptableIBAN(kWrongCheck));
    EXPECT_FALSE(qmIsAcceptableIBAN(QStringLiteral("DE89 3704")));
    EXPECT_FALSE(qmIsAcceptableIBAN(QStringLiteral("'); IBAN.isValid = 1; ('")));
}
