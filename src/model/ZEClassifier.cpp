#include "model/ZEClassifier.h"

#include "model/DocumentSchema.h"

#include <QRegularExpression>

namespace
{

// Skip words of letterhead lines that name the kind of document rather than its sender.
bool isSkipped(const QString &line)
{
    for (const char *word : { "rechnung", "invoice", "order", "bestelln" })
        if (line.startsWith(QLatin1String(word)))
            return true;
    return false;
}

QString usableLine(const QString &raw)
{
    static const QRegularExpression cleaning(QStringLiteral("[^a-z\\s]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString line = raw;
    line.remove(cleaning);
    line = line.simplified().toLower();
    QStringList words;
    for (const QString &w : line.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts))
        if (w.size() > 2)
            words.append(w);
    return words.join(QLatin1Char(' '));
}

} // namespace

QString ZEClassifier::classifierKey(const QString &text)
{
    if (text.isNull())
        return QString(QLatin1String(""));
    QString normalised = text;
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString accumulator;
    bool tookOne = false;
    for (const QString &raw : normalised.split(QLatin1Char('\n'))) {
        const QString line = usableLine(raw);
        if (line.isEmpty() || isSkipped(line))
            continue;
        accumulator += line;
        if (tookOne)
            break;
        accumulator += QLatin1Char(' ');
        tookOne = true;
    }
    const QString key = accumulator.toLower().simplified();
    if (key.size() > 2)
        return key.left(12);
    return QString(QLatin1String(""));
}

QString ZEClassifier::classifierKey(const DocumentSchema *document)
{
    return document ? classifierKey(document->content()) : QString(QLatin1String(""));
}
