#include "app/shell/ZEOpenFilesRouter.h"

#include "app/shell/ZEPackageImport.h"
#include "app/shell/ZEURLSchemeHandler.h"

#include "foundation/QmLogger.h"
#include "foundation/QmTypeIdentifiers.h"
#include "foundation/QmURL.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace
{

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool conformsTo(const QString &path, const QString &type)
{
    return qmConforms(path, {type});
}

bool isGrandTotalFile(const QString &path)
{
    return isRegularFile(path) && conformsTo(path, QmMimeType::grandTotalImport);
}

bool isImportPackage(const QString &path)
{
    return conformsTo(path, QmMimeType::importPackage);
}

bool isImportJSON(const QString &path)
{
    return conformsTo(path, QmMimeType::importJSON);
}

bool hasHandOffName(const QString &path)
{
    return QFileInfo(path).fileName().startsWith(kQmHandOffPrefix);
}

} // namespace

bool qmIsLibraryPackage(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    return info.suffix().compare(qmLibraryPackageExtension, Qt::CaseInsensitive) == 0
        || info.suffix().compare(qmVersion1LibraryExtension, Qt::CaseInsensitive) == 0
        || QFileInfo(QDir(path).filePath(QStringLiteral("info.json"))).isFile() || qmIsVersion1Library(path);
}

// The first rule that applies decides, in order: a library; a GrandTotal file (display on); an
// import package or import JSON (display off); anything else, where a hand-off copy turns display
// off. A later item may turn display on again.
ZEOpenClassification classifyOpenedFiles(const QStringList &paths)
{
    ZEOpenClassification result;
    for (const QString &path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        if (qmIsLibraryPackage(path)) {
            result.libraries.append(url);
        } else if (isGrandTotalFile(path)) {
            result.items.append(url);
            result.display = true;
        } else if (isImportPackage(path) || isImportJSON(path)) {
            result.items.append(url);
            result.display = false;
        } else {
            result.items.append(url);
            if (isRegularFile(path) && hasHandOffName(path))
                result.display = false;
        }
    }
    return result;
}

ZEOpenFilesRouter::ZEOpenFilesRouter(QObject *parent) : QObject(parent) {}

void ZEOpenFilesRouter::openURLs(const QStringList &urlTexts)
{
    qmLog().info(QStringLiteral("#open application openURLs count=%1").arg(urlTexts.size()));
    QStringList paths;
    QList<QUrl> web;
    for (const QString &text : urlTexts) {
        if (qmHasCustomURLScheme(text)) {
            if (urlSchemes)
                urlSchemes->handleCustomURLScheme(text);
            return;
        }
        if (text.startsWith(QLatin1Char('/'))) {
            paths.append(text);
            continue;
        }
        const QUrl url(text);
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
        else if ((url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty())
            web.append(url); // a web page or PDF the import downloads
        else
            qmLog().info(QStringLiteral("#open not opened: %1").arg(url.scheme()));
    }
    if (!paths.isEmpty())
        openFiles(paths);
    if (web.isEmpty() || !openDefaultLibrary)
        return;
    ZEAppImportSession session;
    session.isManualMode = true;
    QPointer<ZEOpenFilesRouter> self(this);
    openDefaultLibrary(true, [self, web, session] {
        if (!self)
            return;
        if (ZEAppImportTarget *target = self->importTarget ? self->importTarget() : nullptr)
            target->addImport(web, session);
    });
}

void ZEOpenFilesRouter::openFiles(const QStringList &paths)
{
    QStringList quoted;
    for (const QString &path : paths)
        quoted.append(QLatin1Char('"') + path + QLatin1Char('"'));
    qmLog().info(QStringLiteral("#open FILENAMES [%1]").arg(quoted.join(QLatin1String(", "))));

    ZEAppImportSession session;
    session.isManualMode = true;
    const ZEOpenClassification sorted = classifyOpenedFiles(paths);
    if (sorted.libraries.isEmpty()) {
        if (sorted.items.isEmpty() || !openDefaultLibrary)
            return;
        QPointer<ZEOpenFilesRouter> self(this);
        openDefaultLibrary(sorted.display, [self, items = sorted.items, session] {
            if (self)
                self->importOpenedFiles(items, session);
        });
        return;
    }
    if (!openLibrary)
        return;
    QPointer<ZEOpenFilesRouter> self(this);
    const QList<QUrl> items = sorted.items;
    openLibrary(sorted.libraries.constLast(), sorted.display, [self, items](bool) {
        if (items.isEmpty())
            return;
        QStringList again;
        for (const QUrl &url : items)
            again.append(url.toLocalFile());
        // After the open's completion has returned; the second pass sorts and opens anew.
        QTimer::singleShot(0, self.data(), [self, again] {
            if (self)
                self->openFiles(again);
        });
    });
}

void ZEOpenFilesRouter::importOpenedFiles(const QList<QUrl> &items, ZEAppImportSession session)
{
    ZEAppImportTarget *target = importTarget ? importTarget() : nullptr;
    QList<QUrl> toImport;
    for (const QUrl &url : items) {
        const QString path = url.toLocalFile();
        if (isGrandTotalFile(path)) {
            handleGrandTotalImport(path, target);
        } else if (isImportPackage(path)) {
            // A forged manifest can be large: it is read and checked on a worker, and its items are
            // queued back here.
            QPointer<ZEOpenFilesRouter> self(this);
            QThreadPool::globalInstance()->start([self, path, session] {
                auto plan = std::make_shared<const ZEImportPackagePlan>(qmReadImportPackage(path));
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, plan, session]() mutable {
                        if (self)
                            qmQueueImportPackage(*plan, session, self->importTarget ? self->importTarget() : nullptr);
                    },
                    Qt::QueuedConnection);
            });
        } else if (isRegularFile(path) && isImportJSON(path)) {
            qmLog().info(QStringLiteral("#open import file %1 is not imported").arg(qmDisplayPath(path)));
        } else {
            toImport.append(url);
            if (isHandOffFile(path))
                session.trashAfterImport.append(url);
        }
    }
    if (!toImport.isEmpty() && target)
        target->addImport(toImport, session);
}

bool ZEOpenFilesRouter::isHandOffFile(const QString &path) const
{
    const QFileInfo info(path);
    if (!hasHandOffName(path) || info.isSymLink() || !info.isFile() || info.ownerId() != ::getuid())
        return false;
    const QString parent = info.absoluteDir().canonicalPath();
    for (const QString &folder : handOffFolders) {
        if (!parent.isEmpty() && QDir(folder).canonicalPath() == parent)
            return true;
    }
    return false;
}
