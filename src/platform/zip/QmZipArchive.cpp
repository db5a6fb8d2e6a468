#include "platform/zip/QmZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <zip.h>

QmZipResult qmZipFolderContents(const QString &folder, const QString &zipPath)
{
    QmZipResult result;
    const QDir root(folder);
    if (!root.exists()) {
        result.error = QStringLiteral("no folder %1").arg(folder);
        return result;
    }
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        result.error = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return result;
    }
    const auto fail = [&](const QString &what) {
        result.error = what + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        result.entries = 0;
        return result;
    };
    // Sorted walk: the same folder gives the same archive.
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    paths.sort();
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isSymLink())
            continue;
        const QByteArray name = root.relativeFilePath(path).toUtf8();
        if (info.isDir()) {
            if (zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8) < 0)
                return fail(QStringLiteral("cannot add folder %1").arg(QString::fromUtf8(name)));
            ++result.entries;
            continue;
        }
        zip_source_t *src = zip_source_file(za, QFile::encodeName(path).constData(), 0, -1);
        if (!src)
            return fail(QStringLiteral("cannot read %1").arg(path));
        const zip_int64_t index
            = zip_file_add(za, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            return fail(QStringLiteral("cannot add %1").arg(QString::fromUtf8(name)));
        }
        if (zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) < 0)
            return fail(QStringLiteral("cannot compress %1").arg(QString::fromUtf8(name)));
        ++result.entries;
    }
    // The files are read and compressed here; a read or write error shows up now.
    if (zip_close(za) < 0)
        return fail(QStringLiteral("cannot write %1").arg(zipPath));
    result.ok = true;
    return result;
}

namespace
{
void collectVisibleFiles(const QString &path, QStringList &files)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.exists())
        return;
    if (info.isFile()) {
        files.append(path);
        return;
    }
    const QDir dir(path);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    for (const QString &name : names)
        if (!name.startsWith(QLatin1Char('.')))
            collectVisibleFiles(dir.filePath(name), files);
}
} // namespace

QmZipResult qmZipItems(const QString &baseFolder, const QStringList &relativeItems, const QString &zipPath)
{
    QmZipResult result;
    const QDir base(baseFolder);
    QStringList files;
    for (const QString &item : relativeItems)
        collectVisibleFiles(base.filePath(item), files);
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        result.error = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return result;
    }
    const auto fail = [&](const QString &what) {
        result.error = what + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        result.entries = 0;
        return result;
    };
    for (const QString &path : files) {
        const QByteArray name = base.relativeFilePath(path).toUtf8();
        zip_source_t *src = zip_source_file(za, QFile::encodeName(path).constData(), 0, -1);
        if (!src)
            return fail(QStringLiteral("cannot read %1").arg(path));
        const zip_int64_t index = zip_file_add(za, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            return fail(QStringLiteral("cannot add %1").arg(QString::fromUtf8(name)));
        }
        if (zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) < 0)
            return fail(QStringLiteral("cannot compress %1").arg(QString::fromUtf8(name)));
        ++result.entries;
    }
    if (zip_close(za) < 0)
        return fail(QStringLiteral("cannot write %1").arg(zipPath));
    result.ok = true;
    return result;
}
