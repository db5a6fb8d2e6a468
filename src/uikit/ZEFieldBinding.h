#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class ZETextField;

// Binds a text field to one value of a model through read and write functions: refresh() shows
// the value (through the field's transformer; a placeholder when there is none), and every
// finished edit writes the read-back value. The model tells the binding to refresh when the value
// changes elsewhere (connect its change signal to refresh()). GUI thread; owned by the field.
class ZEFieldBinding : public QObject
{
    Q_OBJECT

public:
    using Reader = std::function<QVariant()>;
    using Writer = std::function<void(const QVariant &)>;

    ZEFieldBinding(ZETextField *field, Reader read, Writer write = {});
    // Shown (translated) when the value is empty; editing is off without a writer.
    void setNullPlaceholder(const QString &key);

public Q_SLOTS:
    void refresh();

private:
    QPointer<ZETextField> m_field;
    Reader m_read;
    Writer m_write;
    bool m_writing = false;
};
