#include "app/shell/ZEPackageImport.h"

#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmPropertyList.h"
#include "foundation/QmTextBounds.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace
{

std::optional<QString> textValue(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.metaType() == QMetaType::fromType<QString>())
        return v.toString();
    return std::nullopt;
}

// A shared file must be a plain file that the package owns: inside its own Files folder (not a folder
// that Files links to), no climbing out by name, no link that points out (not even to the package's own
// Info.json), no folder, and no second name of a file elsewhere (a hard link).
std::optional<QString> packageFile(const QString &filesPath, const QString &filesRoot, const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))) {
        qmLog().warning(QStringLiteral("#import package entry \"%1\" is not a file name of the package").arg(name));
        return std::nullopt;
    }
    const QString path = filesPath + QLatin1Char('/') + name;
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink())
        return path; // the import reports a missing file
    const QString resolved = file.canonicalFilePath();
    if (filesRoot.isEmpty() || resolved.isEmpty() || !resolved.startsWith(filesRoot + QLatin1Char('/'))) {
        qmLog().warning(QStringLiteral("#import package file %1 lies outside the package").arg(name));
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(resolved).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        qmLog().warning(QStringLiteral("#import package entry %1 is not a file").arg(name));
        return std::nullopt;
    }
    if (info.st_nlink > 1) {
        qmLog().warning(QStringLiteral("#import package file %1 is a hard link to a file outside the package").arg(name));
        return std::nullopt;
    }
    return path;
}

// The canonical path of the package's Files folder when it is a real folder of the package, else empty.
QString packageFilesRoot(const QString &packagePath)
{
    const QString filesPath = packagePath + QLatin1String("/Files");
    const QFileInfo files(filesPath);
    if (files.isSymLink() || !files.isDir())
        return QString();
    const QString root = files.canonicalFilePath();
    const QString package = QFileInfo(packagePath).canonicalFilePath();
    return !package.isEmpty() && root == package + QLatin1String("/Files") ? root : QString();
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

ZEImportPackagePlan qmReadImportPackage(const QString &packagePath)
{
    ZEImportPackagePlan plan;
    QFile file(packagePath + QLatin1String("/Info.json"));
    QVariant info;
    if (file.open(QIODevice::ReadOnly)) {
        if (file.size() > kQmMaxPackageManifestBytes) {
            qmLog().userWarn(QStringLiteral("Package %1 is too large to import").arg(qmDisplayPath(packagePath)));
            return plan;
        }
        info = qmJSONParse(file.read(kQmMaxPackageManifestBytes));
    }
    if (info.metaType() != QMetaType::fromType<QVariantMap>()) {
        qmLog().userWarn(QStringLiteral("No Info.json found in package %1").arg(qmDisplayPath(packagePath)));
        return plan;
    }
    const QVariantMap map = info.toMap();
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    QStringList quoted;
    for (const QString &key : keys)
        quoted.append(QLatin1Char('"') + key + QLatin1Char('"'));
    qmLog().debug(QStringLiteral("Package info keys: [%1]").arg(quoted.join(QLatin1String(", "))));

    if (const auto note = textValue(map, QStringLiteral("note")); note && !note->isEmpty())
        plan.notes = qmOutsideText(*note, QmTextBounds::notes, QmTextLines::several);

    const QVariant filesValue = map.value(QStringLiteral("files"));
    QVariantList files = filesValue.toList();
    const bool allObjects = std::all_of(files.cbegin(), files.cend(), [](const QVariant &v) {
        return v.metaType() == QMetaType::fromType<QVariantMap>();
    });
    if (filesValue.metaType() != QMetaType::fromType<QVariantList>() || !allObjects) {
        qmLog().userWarn(QStringLiteral("No 'files' array in package %1").arg(qmDisplayPath(packagePath)));
        return plan;
    }
    if (files.size() > kQmMaxPackageEntries) {
        qmLog().userWarn(QStringLiteral("Package %1 lists %2 files: only the first %3 are imported")
                             .arg(qmDisplayPath(packagePath))
                             .arg(files.size())
                             .arg(kQmMaxPackageEntries));
        files = files.mid(0, kQmMaxPackageEntries);
    }
    const QString filesPath = packagePath + QLatin1String("/Files");
    const QString filesRoot = packageFilesRoot(packagePath);
    if (filesRoot.isEmpty() && QFileInfo(filesPath).exists())
        qmLog().warning(QStringLiteral("#import the Files folder of package %1 is not the package's own")
                            .arg(qmDisplayPath(packagePath)));
    for (const QVariant &element : files) {
        const QVariantMap item = element.toMap();
        const std::optional<QString> url = textValue(item, QStringLiteral("url"));
        std::optional<QString> title = textValue(item, QStringLiteral("title"));
        if (!title)
            title = textValue(item, QStringLiteral("name"));
        if (title)
            title = qmOutsideText(*title, QmTextBounds::title);
        if (const auto name = textValue(item, QStringLiteral("filename"))) {
            if (filesRoot.isEmpty() && QFileInfo(filesPath).exists())
                continue;
            if (const std::optional<QString> path = packageFile(filesPath, filesRoot, *name))
                plan.items.append({ QUrl::fromLocalFile(*path), url.value_or(QString()), title });
            continue;
        }
        if (url) {
            const QUrl link(*url, QUrl::StrictMode);
            const QString scheme = link.scheme().toLower();
            if (link.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
                plan.items.append({ link, QString(), title });
        }
    }
    if (plan.items.isEmpty())
        qmLog().userWarn(QStringLiteral("Package %1 holds nothing to import").arg(qmDisplayPath(packagePath)));
    return plan;
}

void qmQueueImportPackage(const ZEImportPackagePlan &plan, ZEAppImportSession &session, ZEAppImportTarget *target)
{
    if (plan.notes)
        session.notes = *plan.notes;
    if (!target || plan.items.isEmpty())
        return;
    QList<ZEAppImportItem> items;
    items.reserve(plan.items.size());
    for (const ZEImportPackagePlan::Item &item : plan.items)
        items.append({ item.url, item.sourceURLString, item.title });
    target->addImport(items, session);
}

void handlePackageImport(const QString &packagePath, ZEAppImportSession &session, ZEAppImportTarget *target)
{
    qmQueueImportPackage(qmReadImportPackage(packagePath), session, target);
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
