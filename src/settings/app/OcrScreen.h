#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QmDefaults;
class QmObservedDefaults;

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
