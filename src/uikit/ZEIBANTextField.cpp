/*
 * Keeps invalid IBANs from being taken over by two editing controls, a text field and an editable
 * combo box. Both rely on qmIsAcceptableIBAN() and colour the text through markInvalid(). The
 * field hands the check to its base class through isValidObject() and afterwards shows the refusal
 * recorded there. The combo box runs the check itself in endEditing(), which its key, focus and
 * item handlers share.
 */
#include "uikit/ZEIBANTextField.h"

#include "foundation/ZEReceiptParserBank.h"
#include "uikit/ZEValueTransformer.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace
{

void markInvalid(QWidget *field, bool invalid)
{
    QPalette palette = field->palette();
    // Accepted text gets back the application's colour for this kind of widget, since the field's
    // own palette may still hold the error colour of an earlier refusal.
    palette.setColor(QPalette::Text, invalid ? QColor(0xc0, 0x1c, 0x28) : QApplication::palette(field).color(QPalette::Text));
    field->setPalette(palette);
}

} // namespace

bool qmIsAcceptableIBAN(const QString &text)
{
    return text.trimmed().isEmpty() || ZEReceiptParserBank::validateIBAN(text);
}

// ---- ZEIBANTextField

ZEIBANTextField::ZEIBANTextField(QWidget *parent)
    : ZETextField(parent)
{
}

bool ZEIBANTextField::isValidObject(const QString &text) const
{
    return qmIsAcceptableIBAN(text);
}

void ZEIBANTextField::showValidity()
{
    markInvalid(this, hasRefusedText());
}

void ZEIBANTextField::focusInEvent(QFocusEvent *event)
{
    m_oldPlaceholderString = placeholderText();
    ZETextField::focusInEvent(event);
}

void ZEIBANTextField::focusOutEvent(QFocusEvent *event)
{
    // The base class ends the editing first, because showValidity() reads the refusal that this
    // leaves behind.
    ZETextField::focusOutEvent(event);
    showValidity();
    setPlaceholderText(m_oldPlaceholderString);
}

void ZEIBANTextField::keyPressEvent(QKeyEvent *event)
{
    ZETextField::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        showValidity();
}

// ---- ZEIBANComboBox

ZEIBANComboBox::ZEIBANComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::activated, this, [this] { endEditing(true); });
}

// The combo box keeps the focus itself (its line edit is only its editor).
void ZEIBANComboBox::focusInEvent(QFocusEvent *event)
{
    m_oldPlaceholderString = lineEdit()->placeholderText();
    m_textAtFocus = currentText();
    QComboBox::focusInEvent(event);
}

void ZEIBANComboBox::focusOutEvent(QFocusEvent *event)
{
    QComboBox::focusOutEvent(event);
    // A popup of its own list takes the focus only for a moment.
    if (event->reason() != Qt::PopupFocusReason)
        endEditing(currentText() != m_textAtFocus);
    lineEdit()->setPlaceholderText(m_oldPlaceholderString);
}

void ZEIBANComboBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Not the combo box's own handling, which would take the text as an item.
        endEditing(true);
        // The text just handled becomes the new baseline, so that leaving the box without a
        // further change doesn't report it a second time.
        m_textAtFocus = currentText();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

// Marks the text on each call but emits only when report is set and the text passed, so leaving
// the box unchanged refreshes the colour without a signal.
void ZEIBANComboBox::endEditing(bool report)
{
    const QString text = currentText();
    m_invalid = !qmIsAcceptableIBAN(text);
    markInvalid(lineEdit(), m_invalid);
    if (m_invalid || !report)
        return;
    const QString iban = text.trimmed().isEmpty() ? QString(QLatin1String("")) : ZEIBANTransformer().transformedValue(text).toString();
    Q_EMIT ibanEdited(iban);
}
