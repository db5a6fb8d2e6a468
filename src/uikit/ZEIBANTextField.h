#pragma once

#include "uikit/ZETextField.h"

#include <QComboBox>

// Whether an IBAN control accepts the text: empty (or only blanks) or an IBAN that passes the
// check (ZEReceiptParserBank::validateIBAN: any case, any blanks).
bool qmIsAcceptableIBAN(const QString &text);

// A text field for IBANs: editing cannot end with an IBAN that fails the check. Such a text is
// not stored (no valueEdited, the value stays), stays in the field for correction and is shown
// in the error colour; empty text is accepted. The placeholder text saved when editing begins
// (oldPlaceholderString) is put back when it ends.
// Thread: GUI thread only.
class ZEIBANTextField : public ZETextField
{
    Q_OBJECT

public:
    explicit ZEIBANTextField(QWidget *parent = nullptr);
    QString oldPlaceholderString() const { return m_oldPlaceholderString; }
    // The text failed the check when editing last ended.
    bool isMarkedInvalid() const { return hasRefusedText(); }

protected:
    bool isValidObject(const QString &text) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showValidity();
    QString m_oldPlaceholderString;
};

// An editable combo box of IBANs (for instance a contact's known accounts) with the same rule:
// an edit ends (Return, choosing an item, or focus leaving after a change) only with empty text or
// a valid IBAN, reported by ibanEdited with the text upper-cased and without blanks; a failing
// text stays, marked, and is not reported. Typed IBANs are not added to the list. Keeps oldPlaceholderString as the field.
class ZEIBANComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ZEIBANComboBox(QWidget *parent = nullptr);
    QString oldPlaceholderString() const { return m_oldPlaceholderString; }
    bool isMarkedInvalid() const { return m_invalid; }

Q_SIGNALS:
    void ibanEdited(const QString &iban);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void endEditing(bool report);
    QString m_oldPlaceholderString;
    QString m_textAtFocus;
    bool m_invalid = false;
};
