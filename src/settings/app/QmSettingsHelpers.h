#pragma once

// Internal: the pieces both application settings panes are made of. GUI thread.

#include <QString>

#include <functional>

class QCheckBox;
class QFormLayout;
class QLabel;
class QWidget;
class QmObservedDefaults;

namespace qmsettings
{
// A small explanation text in the secondary colour.
QLabel *explanation(const QString &key, QWidget *parent);
// A toggle with a localised text bound to one default through a reader and a writer.
QCheckBox *toggle(const QString &key, const QString &objectName, QmObservedDefaults *values, std::function<bool()> read,
    std::function<void(bool)> write, const QString &defaultsKey, QWidget *parent);
// The settings container: rows of a label column and a content column, centred.
QFormLayout *container(QWidget *screen);
} // namespace qmsettings
