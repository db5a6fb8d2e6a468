#include "uikit/ZETextField.h"

#include "uikit/ZELocalization.h"
#include "uikit/ZEValueTransformer.h"

#include <QFocusEvent>
#include <QKeyEvent>

ZETextField::ZETextField(QWidget *parent)
    : QLineEdit(parent)
{
}

void ZETextField::setResponderDelegate(ZETextFieldDelegate *delegate)
{
    m_delegate = delegate;
    auto *object = dynamic_cast<QObject *>(delegate);
    m_delegateGuard = object;
    m_delegateIsObject = object != nullptr;
}

ZETextFieldDelegate *ZETextField::responderDelegate() const
{
    if (m_delegateIsObject && !m_delegateGuard)
        return nullptr;
    return m_delegate;
}

void ZETextField::setValueTransformer(std::shared_ptr<const ZEValueTransformer> transformer)
{
    m_transformer = std::move(transformer);
    setValue(m_value);
}

void ZETextField::setValue(const QVariant &value)
{
    m_value = value;
    setText(m_transformer ? m_transformer->transformedValue(value).toString() : value.toString());
}

void ZETextField::focusInEvent(QFocusEvent *event)
{
    if (ZETextFieldDelegate *d = responderDelegate())
        d->textFieldWillBecomeFirstResponder(this);
    QLineEdit::focusInEvent(event);
    m_textAtFocus = QLineEdit::text();
    if (ZETextFieldDelegate *d = responderDelegate())
        d->textFieldDidBecomeFirstResponder(this);
}

bool ZETextField::isValidObject(const QString &) const
{
    return true;
}

void ZETextField::endEditing()
{
    m_refused = !isValidObject(QLineEdit::text());
    if (m_refused)
        return;
    QVariant value = QLineEdit::text();
    if (m_transformer && m_transformer->allowsReverseTransformation()) {
        value = m_transformer->reverseTransformedValue(value);
        setText(m_transformer->transformedValue(value).toString());
    }
    m_value = value;
    Q_EMIT valueEdited(value);
}

void ZETextField::keyPressEvent(QKeyEvent *event)
{
    QLineEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        endEditing();
        m_textAtFocus = QLineEdit::text();
    }
}

void ZETextField::focusOutEvent(QFocusEvent *event)
{
    const bool changed = QLineEdit::text() != m_textAtFocus;
    // Show the formatted value before the value is stored.
    if (ZETextFieldDelegate *d = responderDelegate())
        d->textFieldWillResignFirstResponder(this);
    // Leaving a field without typing (a click that opens its calendar, Tab) changes nothing: an
    // unchanged text written back would be a change of its own in the log and in Undo.
    if (changed)
        endEditing();
    QLineEdit::focusOutEvent(event);
    if (ZETextFieldDelegate *d = responderDelegate())
        d->textFieldDidResignFirstResponder(this);
}

ZETextEditorField::ZETextEditorField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
}

void ZETextEditorField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    Q_EMIT editingFinished(toPlainText());
}

ZELabel::ZELabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool ZELabel::setValueForKey(const QString &key, const QVariant &value)
{
    const QString k = key.toLower();
    if (k != QLatin1String("shadow") && k != QLatin1String("raised"))
        return false;
    if (value.toBool())
        setFrameStyle(QFrame::Panel | QFrame::Raised);
    return true;
}

QmLazyTextField::QmLazyTextField(const QString &placeholderKey, QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setPlaceholderText(placeholderKey.isEmpty() ? QString() : qmLocalized(placeholderKey));
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT textEdited(toPlainText()); });
}

void QmLazyTextField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    m_originalText = toPlainText();
}

void QmLazyTextField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    // Canonically equivalent texts (composed or decomposed) count as unchanged.
    const QString now = toPlainText();
    if (now.normalized(QString::NormalizationForm_C)
        != m_originalText.normalized(QString::NormalizationForm_C))
        Q_EMIT committed(now);
}
