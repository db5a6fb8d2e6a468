#include "assets/PromisedFileNames.h"

#include "foundation/QmFiles.h"
#include "foundation/QmLibraryProvider.h"
#include "model/AppWorkspace.h"
#include "foundation/QmUID.h"
#include "foundation/VelKit.h"
#include "foundation/ZEToken.h"
#include "model/DocumentSchema.h"

#include <QDir>
#include <QHash>

namespace
{

QHash<QString, QString> &promisedFileNameCache()
{
    static QHash<QString, QString> cache;
    return cache;
}

bool &promisedNameTemplateProblem()
{
    static bool problem = false;
    return problem;
}

QString problemFallback(const DocumentSchema &document)
{
    promisedNameTemplateProblem() = true;
    return qmFallbackFileNameTorso(document);
}

} // namespace

QString qmFallbackFileNameTorso(const DocumentSchema &document)
{
    const QString uid = document.uid();
    return QStringLiteral("item-") + (uid.isEmpty() ? qmUUID() : uid);
}

QString promisedFileNameTorso(const DocumentSchema &document)
{
    const auto library = qmLibraryProvider(document.context());
    if (!library)
        return qmFallbackFileNameTorso(document);
    // The tokens read the document's library too (its currency, its counter).
    const QmLibraryScope scope(library);
    const QString stored = library->sharedSetting(QStringLiteral("sTemplateExport")).toString();
    if (stored.isEmpty())
        return qmFallbackFileNameTorso(document);
    // Every document of a batch has the same stored template: unarchive it once per text.
    using Template = decltype(qmBelvoraDataUnserialize(stored));
    thread_local QString cachedText;
    thread_local Template cachedTemplate;
    if (stored != cachedText) {
        cachedTemplate = qmBelvoraDataUnserialize(stored);
        cachedText = stored;
    }
    const Template &templ = cachedTemplate;
    if (!templ)
        return problemFallback(document);
    const QString rendered = ZEToken::filePathForObject(document, *templ);
    if (rendered.isNull())
        return problemFallback(document);
    const QString sanitized = vel::stringBySanitizingFileNameAcceptFolderSlashes(rendered);
    if (sanitized.isNull())
        return problemFallback(document);
    QStringList pieces;
    for (const QString &piece : sanitized.split(QLatin1Char('/'))) {
        if (!piece.isEmpty() && piece != QLatin1String(".") && piece != QLatin1String(".."))
            pieces << piece;
    }
    QString result = pieces.join(QLatin1Char('/'));
    if (result.isEmpty())
        return problemFallback(document);
    if (result.toLower().endsWith(QLatin1String(".pdf")))
        result.chop(4);
    // A name that was only ".pdf" leaves nothing.
    if (result.isEmpty() || result.endsWith(QLatin1Char('/')))
        return problemFallback(document);
    return result;
}

QString promisedFileName(const DocumentSchema &document)
{
    const QString uid = document.uid();
    if (!uid.isEmpty()) {
        if (auto it = promisedFileNameCache().constFind(uid); it != promisedFileNameCache().constEnd())
            return *it;
    }
    return promisedFileNameTorso(document) + QStringLiteral(".pdf");
}

QStringList uniquePromisedFileNames(const QList<const DocumentSchema *> &documents, bool withoutFolder)
{
    promisedFileNameCache().clear();
    promisedNameTemplateProblem() = false;
    QStringList names;
    QSet<QString> given;
    for (const DocumentSchema *document : documents) {
        if (!document)
            continue;
        QString name = promisedFileName(*document);
        if (withoutFolder && name.contains(QLatin1Char('/')))
            name = qmGetLastPathComponent(name).value_or(name);
        const QString torso = name.left(name.size() - 4);
        for (int n = 1; given.contains(name); ++n)
            name = torso + QLatin1Char(' ') + QString::number(n) + QStringLiteral(".pdf");
        names << name;
        given.insert(name);
        const QString uid = document->uid();
        promisedFileNameCache().insert(uid.isEmpty() ? QStringLiteral("missing-uid-") + qmUUID() : uid, name);
    }
    return names;
}

bool qmPromisedNameTemplateProblem()
{
    return promisedNameTemplateProblem();
}

QString qmWritePromisedFile(const QString &folder, const QString &fileName, const QByteArray &data)
{
    // The name may come from a template over outside data: it must stay below the folder.
    QString relative = vel::stringBySanitizingFileNameAcceptFolderSlashes(fileName);
    if (relative.isEmpty())
        relative = QStringLiteral("unnamed.pdf");
    const QString path = QDir(folder).filePath(relative);
    qmEnsureFolderForFile(path);
    return qmWriteUniqueFile(path, data);
}
