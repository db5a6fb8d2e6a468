#pragma once

#include <QStringList>
#include <QVariant>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QObject;
class QmObservedValues;

// Two-way bindings of the settings screens: a control shows one value of an observed record (or
// of the defaults) and follows its changes, and a user's edit writes the value at once (no apply
// step). Showing a value never writes it back. Each binding lives as long as its control; the
// observed values must outlive the control or be deleted with it. GUI thread.

// Runs `refresh` now and whenever one of `keys` may have changed (all keys when empty), as long
// as `control` exists.
void qmObserveValues(QmObservedValues *values, QObject *control, const QStringList &keys, std::function<void()> refresh);

// A switch or check box over a Boolean: the stored value, `fallback` while there is none.
void qmBindSwitch(QAbstractButton *button, QmObservedValues *values, const QString &key, bool fallback = false);
// The same through a reader and writer that depend on `keys`.
void qmBindSwitch(QAbstractButton *button, QmObservedValues *values, const QStringList &keys,
    std::function<bool()> read, std::function<void(bool)> write);

// A text field over an optional text: none shows as the empty text; every keystroke stores the
// field's text as typed, the empty text included (never none).
void qmBindText(QLineEdit *field, QmObservedValues *values, const QString &key);

// A pop-up whose items carry their values as item data: the item whose data equals what `read`
// answers is selected (none when no item does); choosing an item calls `write` with its data,
// also when it is the selected one.
void qmBindChoice(QComboBox *box, QmObservedValues *values, const QStringList &keys,
    std::function<QVariant()> read, std::function<void(const QVariant &)> write);

// Exclusive buttons with ids (a segmented control): the button whose id `read` answers is
// checked; clicking one calls `write` with its id.
void qmBindSegments(QButtonGroup *group, QmObservedValues *values, const QStringList &keys,
    std::function<int()> read, std::function<void(int)> write);
