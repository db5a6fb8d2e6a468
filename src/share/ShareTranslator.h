#pragma once

// The share window's texts: its own key tables (:/share/translations/<language>.json, the English
// text as key) behind tr(), and Qt's own texts (the Cancel button) in the same language. The
// language is the locale's (LANG, LC_ALL); a language without a table shows the English texts.
//
// Thread: GUI thread, once the application object exists.

#include <QHash>
#include <QString>
#include <QTranslator>

class ShareTranslator : public QTranslator
{
public:
    // The table of the language ("de", or a locale name such as "de_AT"); English's entries where
    // that has none.
    explicit ShareTranslator(const QString &language, QObject *parent = nullptr);
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
        int n = -1) const override;
    bool isEmpty() const override { return m_entries.isEmpty(); }

    // Installs Qt's translation and a ShareTranslator of the locale's language on the application.
    static void install();

private:
    QHash<QString, QString> m_entries;
};
