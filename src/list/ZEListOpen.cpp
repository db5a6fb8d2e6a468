#include "list/ZEListOpen.h"

#include <QFileInfo>
#include <QSet>

QmOpenDecision qmOpenDecision(const QString &path, bool original)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return QmOpenDecision::Nothing;
    const QString suffix = info.suffix().toLower();
    if (info.isSymLink() || !info.isFile() || info.isExecutable() || suffix == QLatin1String("desktop"))
        return QmOpenDecision::Reveal;
    static const QSet<QString> documentTypes = { QStringLiteral("pdf"), QStringLiteral("png"), QStringLiteral("jpg"),
        QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("tif"), QStringLiteral("tiff"),
        QStringLiteral("heic"), QStringLiteral("webp"), QStringLiteral("txt"), QStringLiteral("csv"),
        QStringLiteral("xml") };
    if (original ? !documentTypes.contains(suffix) : suffix != QLatin1String("pdf"))
        return QmOpenDecision::Reveal;
    return QmOpenDecision::Open;
}
