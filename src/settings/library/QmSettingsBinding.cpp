/*
 * Ties widgets to observed values in both directions. qmObserveValues carries the reading
 * direction for all binders: it refreshes the control at once and again on each matching
 * valueChanged. For the writing direction each binder listens to a signal that Qt emits for user
 * actions, not for programmatic changes, so a refresh cannot start a write.
 */
#include "settings/library/QmSettingsBinding.h"

#include "settings/library/QmSettingsRecord.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>

void qmObserveValues(QmObservedValues *values, QObject *control, const QStringList &keys, std::function<void()> refresh)
{
    if (!values || !control)
        return;
    refresh();
    // The control is the context object, so the connection ends with it and the raw control
    // pointers captured by the refresh functions are not used afterwards.
    QObject::connect(values, &QmObservedValues::valueChanged, control, [keys, refresh](const QString &key) {
        if (key.isEmpty() || keys.isEmpty() || keys.contains(key))
            refresh();
    });
}

void qmBindSwitch(QAbstractButton *button, QmObservedValues *values, const QString &key, bool fallback)
{
    QPointer<QmObservedValues> v(values);
    qmBindSwitch(
        button, values, { key },
        [v, key, fallback] {
            // Validity separates a stored false from no value: with a fallback of true, a stored
            // false shows off and a missing value shows on.
            const QVariant value = v ? v->value(key) : QVariant();
            return value.isValid() ? value.toBool() : fallback;
        },
        [v, key](bool on) {
            if (v)
                v->setValue(key, on);
        });
}

void qmBindSwitch(QAbstractButton *button, QmObservedValues *values, const QStringList &keys,
    std::function<bool()> read, std::function<void(bool)> write)
{
    button->setCheckable(true);
    qmObserveValues(values, button, keys, [button, read] {
        const QSignalBlocker blocker(button);
        button->setChecked(read());
    });
    // clicked: only the user's changes, never a refresh.
    QObject::connect(button, &QAbstractButton::clicked, button, [write](bool on) { write(on); });
}

void qmBindText(QLineEdit *field, QmObservedValues *values, const QString &key)
{
    QPointer<QmObservedValues> v(values);
    qmObserveValues(values, field, { key }, [field, v, key] {
        const QString text = v ? v->value(key).toString() : QString();
        // setText moves the cursor to the end. A keystroke can come back as valueChanged, so
        // without this test the cursor would jump while the user edits mid-text.
        if (field->text() != text) {
            const QSignalBlocker blocker(field);
            field->setText(text);
        }
    });
    QObject::connect(field, &QLineEdit::textEdited, field, [v, key](const QString &text) {
        // Replaces a null string by an empty one, so clearing the field stores an empty text.
        if (v)
            v->setValue(key, text.isNull() ? QStringLiteral("") : text);
    });
}

void qmBindChoice(QComboBox *box, QmObservedValues *values, const QStringList &keys,
    std::function<QVariant()> read, std::function<void(const QVariant &)> write)
{
    qmObserveValues(values, box, keys, [box, read] {
        const QVariant value = read();
        int index = -1;
        for (int i = 0; i < box->count(); ++i) {
            const QVariant data = box->itemData(i);
            // The text comparison lets a number 3 match a stored "3". It needs a valid value,
            // since an invalid one converts to empty text and could match an item whose data does
            // too. The first match wins.
            if (data == value || (value.isValid() && data.toString() == value.toString())) {
                index = i;
                break;
            }
        }
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(index);
    });
    QObject::connect(box, &QComboBox::activated, box, [box, write](int index) {
        if (index >= 0)
            write(box->itemData(index));
    });
}

void qmBindSegments(QButtonGroup *group, QmObservedValues *values, const QStringList &keys,
    std::function<int()> read, std::function<void(int)> write)
{
    group->setExclusive(true);
    qmObserveValues(values, group, keys, [group, read] {
        const QSignalBlocker blocker(group);
        // An id without a button leaves the current selection as it is; the exclusive group
        // unchecks the previous button otherwise.
        if (QAbstractButton *button = group->button(read()))
            button->setChecked(true);
    });
    QObject::connect(group, &QButtonGroup::idClicked, group, [write](int id) { write(id); });
}
