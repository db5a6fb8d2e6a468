#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QmDefaults;
class QmObservedDefaults;

// The General pane of the application settings: reminders (on, beginning or end, period), the
// clean-up at quit and, while the program has an update check, that check with its beta switch.
// Automatic updates have no meaning on Linux (the package manager updates the program): that
// switch is never shown, and its key is kept as it is. Each control writes one default at once.
class GeneralScreen : public QWidget
{
    Q_OBJECT
public:
    // The program's notify-only update check (beta or not); none: the updates row is hidden.
    static void setUpdateCheck(std::function<void(bool beta)> check);

    explicit GeneralScreen(QmDefaults &defaults, QWidget *parent = nullptr);
    QmObservedDefaults *defaults() const { return m_defaults; }

private:
    QmObservedDefaults *m_defaults;
};
