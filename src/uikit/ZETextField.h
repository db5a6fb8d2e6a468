#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVariant>

#include <memory>

class ZEValueTransformer;
class ZETextField;

// Told when a text field gains and loses the keyboard focus; every operation is optional.
class ZETextFieldDelegate
{
public:
    virtual ~ZETextFieldDelegate() = default;
    virtual void textFieldWillBecomeFirstResponder(ZETextField *) { }
    virtual void textFieldDidBecomeFirstResponder(ZETextField *) { }
    virtual void textFieldWillResignFirstResponder(ZETextField *) { }
    virtual void textFieldDidResignFirstResponder(ZETextField *) { }
};

// A line edit bound to a value through an optional value transformer. When editing ends the
// text is read back and shown again as the transformer formats it ("12,5" becomes "12.50"), then
// valueEdited() carries the new value to whoever binds it. Without a transformer the value is
// the text.
// Thread: GUI thread only.
class ZETextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit ZETextField(QWidget *parent = nullptr);

    // Held weakly when it is a QObject; otherwise the caller clears it before it goes away.
    void setResponderDelegate(ZETextFieldDelegate *delegate);
    ZETextFieldDelegate *responderDelegate() const;

    void setValueTransformer(std::shared_ptr<const ZEValueTransformer> transformer);
    std::shared_ptr<const ZEValueTransformer> valueTransformer() const { return m_transformer; }

    // Shows value through the transformer; does not emit valueEdited.
    void setValue(const QVariant &value);
    QVariant value() const { return m_value; }

public Q_SLOTS:
    void doBecomeFirstResponder() { setFocus(Qt::OtherFocusReason); }

Q_SIGNALS:
    // The user finished an edit (focus left or Return); value is the read-back value.
    void valueEdited(const QVariant &value);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Whether an edit may end with this text; a refused text is neither read back nor reported,
    // the value stays the old one and the text stays for the user to correct. Default: any text.
    virtual bool isValidObject(const QString &text) const;
    // The refused text of the last edit (false once an edit ends with an accepted text).
    bool hasRefusedText() const { return m_refused; }

private:
    void endEditing();
    bool m_refused = false;
    ZETextFieldDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateGuard;
    bool m_delegateIsObject = false;
    std::shared_ptr<const ZEValueTransformer> m_transformer;
    QVariant m_value;
    QString m_textAtFocus;
};

// A multi-line field: Return types a line break, Tab moves on.
class ZETextEditorField : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ZETextEditorField(QWidget *parent = nullptr);

Q_SIGNALS:
    void editingFinished(const QString &text);

protected:
    void focusOutEvent(QFocusEvent *event) override;
};

// A label that lets clicks through to what lies behind it; a null text shows as empty.
class ZELabel : public QLabel
{
    Q_OBJECT

public:
    explicit ZELabel(const QString &text = QString(), QWidget *parent = nullptr);
    void setStringValue(const QString &text) { setText(text.isNull() ? QString() : text); }
    // "shadow" / "raised" (any case) with a true value draw the label raised.
    bool setValueForKey(const QString &key, const QVariant &value);
};

// Edits a text live but reports a finished edit once: on focus loss, when the text differs
// from what it was when the field gained focus.
class QmLazyTextField : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit QmLazyTextField(const QString &placeholderKey = QString(), QWidget *parent = nullptr);
    QString text() const { return toPlainText(); }
    void setText(const QString &text) { setPlainText(text); }

Q_SIGNALS:
    // Every change (the bound text follows the typing).
    void textEdited(const QString &text);
    // Once per editing period, when the text changed.
    void committed(const QString &text);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_originalText;
};
