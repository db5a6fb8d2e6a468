/*
 * Looks up the share window's texts in one hash, keyed by the English text. The constructor fills
 * it in two layers, English first and the locale's language over it. install() stacks the result
 * on Qt's own translator.
 */
#include "share/ShareTranslator.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>

// Stays at global scope because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initShareResources()
{
    Q_INIT_RESOURCE(share);
}

namespace
{
QHash<QString, QString> readTable(const QString &language)
{
    QHash<QString, QString> entries;
    QFile file(QStringLiteral(":/share/translations/%1.json").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = table.begin(); it != table.end(); ++it)
        entries.insert(it.key(), it.value().toString());
    return entries;
}

QString languagePart(const QString &name)
{
    // "de_AT" and "de-AT" both give "de".
    return name.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
}
} // namespace

ShareTranslator::ShareTranslator(const QString &language, QObject *parent)
    : QTranslator(parent)
{
    initShareResources();
    m_entries = readTable(QStringLiteral("en"));
    const QString lang = languagePart(language);
    if (lang != QLatin1String("en"))
        m_entries.insert(readTable(lang));
}

QString ShareTranslator::translate(const char *, const char *sourceText, const char *, int) const
{
    return sourceText ? m_entries.value(QString::fromUtf8(sourceText)) : QString();
}

void ShareTranslator::install()
{
    auto *app = QCoreApplication::instance();
    const QLocale locale;
    auto *qt = new QTranslator(app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    // Qt asks the translator installed last first; a null result passes the text on to qtbase.
    QCoreApplication::installTranslator(new ShareTranslator(locale.name(), app));
}
