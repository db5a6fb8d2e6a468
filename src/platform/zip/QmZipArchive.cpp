#include "platform/zip/QmZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <zip.h>

namespace
{

// One archive being written: entries are added deflated; the first failure discards it (nothing is
// left at the path) and says why.
class ZipWriter
{
public:
    ZipWriter(const QString &zipPath, QmZipResult &result) : m_path(zipPath), m_result(result)
    {
        int err = 0;
        m_zip = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!m_zip) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            m_result.error = QString::fromUtf8(zip_error_strerror(&ze));
            zip_error_fini(&ze);
        }
    }
    ~ZipWriter()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    bool isOpen() const { return m_zip != nullptr; }
    bool addFolder(const QByteArray &name)
    {
        if (zip_dir_add(m_zip, name.constData(), ZIP_FL_ENC_UTF_8) < 0)
            return fail(QStringLiteral("cannot add folder %1").arg(QString::fromUtf8(name)));
        ++m_result.entries;
        return true;
    }
    bool addFile(const QString &path, const QByteArray &name)
    {
        zip_source_t *src = zip_source_file(m_zip, QFile::encodeName(path).constData(), 0, -1);
        if (!src)
            return fail(QStringLiteral("cannot read %1").arg(path));
        const zip_int64_t index = zip_file_add(m_zip, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            return fail(QStringLiteral("cannot add %1").arg(QString::fromUtf8(name)));
        }
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) < 0)
            return fail(QStringLiteral("cannot compress %1").arg(QString::fromUtf8(name)));
        ++m_result.entries;
        return true;
    }
    // The files are read and compressed here; a read or write error shows up now.
    bool close()
    {
        if (zip_close(m_zip) < 0)
            return fail(QStringLiteral("cannot write %1").arg(m_path));
        m_zip = nullptr;
        m_result.ok = true;
        return true;
    }

private:
    bool fail(const QString &what)
    {
        m_result.error = what + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(m_zip));
        zip_discard(m_zip);
        m_zip = nullptr;
        m_result.entries = 0;
        return false;
    }

    QString m_path;
    QmZipResult &m_result;
    zip_t *m_zip = nullptr;
};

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

QmZipResult qmZipFolderContents(const QString &folder, const QString &zipPath)
{
    QmZipResult result;
    const QDir root(folder);
    if (!root.exists()) {
        result.error = QStringLiteral("no folder %1").arg(folder);
        return result;
    }
    ZipWriter zip(zipPath, result);
    if (!zip.isOpen())
        return result;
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
        if (!(info.isDir() ? zip.addFolder(name) : zip.addFile(path, name)))
            return result;
    }
    zip.close();
    return result;
}

QmZipResult qmZipItems(const QString &baseFolder, const QStringList &relativeItems, const QString &zipPath)
{
    QmZipResult result;
    const QDir base(baseFolder);
    QStringList files;
    for (const QString &item : relativeItems)
        collectVisibleFiles(base.filePath(item), files);
    ZipWriter zip(zipPath, result);
    if (!zip.isOpen())
        return result;
    for (const QString &path : files)
        if (!zip.addFile(path, base.relativeFilePath(path).toUtf8()))
            return result;
    zip.close();
    return result;
}
