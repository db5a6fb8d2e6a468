#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;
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

// The Text recognition pane: the recognition language (one item per code of `languages`,
// titled by languageTitle) and three options.
class OcrScreen : public QWidget
{
    Q_OBJECT
public:
    static inline const QString defaultVisionLanguage = QStringLiteral("en-US");

    OcrScreen(QmDefaults &defaults, QStringList languages, QWidget *parent = nullptr);
    const QStringList &languages() const { return m_languages; }
    // The shown name of a code (the default language when empty): the "vision_<code>" text when
    // the tables have one, else the language's name from QLocale, else "English".
    static QString languageTitle(const QString &code = QString());

private:
    QmObservedDefaults *m_defaults;
    QStringList m_languages;
};
