#include "app/shell/ZEPackageImport.h"

#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmPropertyList.h"
#include "foundation/QmTextBounds.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace
{

std::optional<QString> textValue(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.metaType() == QMetaType::fromType<QString>())
        return v.toString();
    return std::nullopt;
}

// A shared file must be a plain file inside the package's Files folder: no climbing out by name, no
// link that points out (not even to the package's own Info.json), no folder.
std::optional<QString> packageFile(const QString &packagePath, const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString filesPath = packagePath + QLatin1String("/Files");
    const QString path = filesPath + QLatin1Char('/') + name;
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink() && !QFileInfo(filesPath).isSymLink())
        return path; // the import reports a missing file
    const QString root = QFileInfo(filesPath).canonicalFilePath();
    const QString resolved = file.canonicalFilePath();
    if (root.isEmpty() || resolved.isEmpty() || !resolved.startsWith(root + QLatin1Char('/'))) {
        qmLog().warning(QStringLiteral("#import package file %1 lies outside the package").arg(name));
        return std::nullopt;
    }
    if (!QFileInfo(resolved).isFile()) {
        qmLog().warning(QStringLiteral("#import package entry %1 is not a file").arg(name));
        return std::nullopt;
    }
    return path;
}

} // namespace

QString qmDisplayPath(const QString &path, const QString &home)
{
    const QString normalized = qmGetNormalizedPath(path).value_or(path);
    static const QString cloud = QStringLiteral("com~apple~CloudDocs");
    if (const qsizetype at = normalized.indexOf(cloud); at >= 0)
        return QStringLiteral("iCloud Drive") + normalized.mid(at + cloud.size());
    if (!home.isEmpty() && (normalized == home || normalized.startsWith(home + QLatin1Char('/'))))
        return QChar(0x02DC) + normalized.mid(home.size());
    return normalized;
}

void handlePackageImport(const QString &packagePath, ZEAppImportSession &session, ZEAppImportTarget *target)
{
    QFile file(packagePath + QLatin1String("/Info.json"));
    QVariant info;
    if (file.open(QIODevice::ReadOnly))
        info = qmJSONParse(file.readAll());
    if (info.metaType() != QMetaType::fromType<QVariantMap>()) {
        qmLog().userWarn(QStringLiteral("No Info.json found in package %1").arg(qmDisplayPath(packagePath)));
        return;
    }
    const QVariantMap map = info.toMap();
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    QStringList quoted;
    for (const QString &key : keys)
        quoted.append(QLatin1Char('"') + key + QLatin1Char('"'));
    qmLog().debug(QStringLiteral("Package info keys: [%1]").arg(quoted.join(QLatin1String(", "))));

    if (const auto note = textValue(map, QStringLiteral("note")); note && !note->isEmpty())
        session.notes = qmBoundedText(*note, QmTextBounds::notes);

    const QVariant filesValue = map.value(QStringLiteral("files"));
    const QVariantList files = filesValue.toList();
    const bool allObjects = std::all_of(files.cbegin(), files.cend(), [](const QVariant &v) {
        return v.metaType() == QMetaType::fromType<QVariantMap>();
    });
    if (filesValue.metaType() != QMetaType::fromType<QVariantList>() || !allObjects) {
        qmLog().userWarn(QStringLiteral("No 'files' array in package %1").arg(qmDisplayPath(packagePath)));
        return;
    }
    for (const QVariant &element : files) {
        const QVariantMap item = element.toMap();
        const std::optional<QString> url = textValue(item, QStringLiteral("url"));
        std::optional<QString> title = textValue(item, QStringLiteral("title"));
        if (!title)
            title = textValue(item, QStringLiteral("name"));
        if (title)
            title = qmBoundedText(*title, QmTextBounds::title);
        if (const auto name = textValue(item, QStringLiteral("filename"))) {
            const std::optional<QString> path = packageFile(packagePath, *name);
            if (path && target)
                target->addImport(QUrl::fromLocalFile(*path), session, url.value_or(QString()), title);
            continue;
        }
        if (url) {
            const QUrl link(*url, QUrl::StrictMode);
            const QString scheme = link.scheme().toLower();
            if (link.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && target)
                target->addImport(link, session, QString(), title);
        }
    }
}

void handleGrandTotalImport(const QString &path, ZEAppImportTarget *target)
{
    qmLog().debug(QStringLiteral("handleGrandTotalImport"));
    QString error;
    const QVariant records = qmPropertyListRead(path, &error);
    if (records.metaType() != QMetaType::fromType<QVariantList>()) {
        if (records.isValid())
            error = QStringLiteral("the top level is not an array");
        qmLog().userWarn(
            QStringLiteral("Failed to import from GrandTotal via %1: %2").arg(qmDisplayPath(path), error));
        return;
    }
    if (target)
        target->importFromGrandTotal(records.toList());
}
