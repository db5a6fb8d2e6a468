/*
 * Carries a value both ways: refresh() reads it into the field, and a finished edit goes to the
 * writer.
 */
#include "uikit/ZEFieldBinding.h"

#include "uikit/ZELocalization.h"
#include "uikit/ZETextField.h"

ZEFieldBinding::ZEFieldBinding(ZETextField *field, Reader read, Writer write)
    : QObject(field)
    , m_field(field)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    field->setReadOnly(!m_write);
    connect(field, &ZETextField::valueEdited, this, [this](const QVariant &value) {
        if (!m_write)
            return;
        // Ignores refreshes the writer triggers through change signals; the one afterwards shows
        // what the model kept.
        m_writing = true;
        m_write(value);
        m_writing = false;
        refresh();
    });
    refresh();
}

void ZEFieldBinding::setNullPlaceholder(const QString &key)
{
    if (m_field)
        m_field->setPlaceholderText(qmLocalized(key));
}

void ZEFieldBinding::refresh()
{
    if (m_field && m_read && !m_writing)
        m_field->setValue(m_read());
}
