// The layout driver of ZEExport: where each file of an export goes and in which order.
#include "export/ZEExport.h"

#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "assets/PromisedFileNames.h"
#include "assets/QmAssetLoader.h"
#include "export/ExportTexts.h"
#include "foundation/QmError.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "platform/zip/QmZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace
{

bool renameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString uidOrQuestionMark(const DocumentSchema &document)
{
    return document.uid().isEmpty() ? QStringLiteral("?") : document.uid();
}

} // namespace

// One file that the file step writes from an asset, without touching a record.
struct ZEExportCopy {
    enum Kind { Pdf, Original, Joined };
    Kind kind = Pdf;
    std::optional<QString> assetUrl;
    QStringList assetUrls; // Joined: every document's PDF, in order
    bool placeholder = false; // Pdf: the placeholder page when the asset gives no bytes
    QString target; // Pdf, Joined: the file; Original: its folder
    QString fallback; // Pdf: the "item-<uid>" name; Original: the fallback torso
    QString torso; // Original
    std::optional<QString> extension; // Original
    bool duplex = false; // Joined
    QString label; // the name in a problem line
    QString uid; // "?" when none
};

struct ZEExportPlan {
    std::weak_ptr<QmAssetLibrary> assets;
    QList<ZEExportCopy> copies;
    bool zip = false;
    QString D, url, parent, base;
    std::function<QmZipResult(const QString &, const QString &)> zipper;
    std::function<QString(const QList<QByteArray> &, const QString &, bool)> joinedPdfWriter;
    ZEExportResult result;
    QStringList written;
    bool templateProblem = false;
    bool ran = false;
};

ZEExportResult ZEExport::exportPositions(
    const QList<DocumentSchema *> &documents, const QString &target, bool zip)
{
    ZEExportResult ended;
    const std::shared_ptr<ZEExportPlan> plan = prepareExport(documents, target, zip, &ended);
    if (!plan)
        return ended;
    const std::atomic<bool> never { false };
    runExportFiles(*plan, never);
    return finishExport(*plan);
}

std::shared_ptr<ZEExportPlan> ZEExport::prepareExport(
    const QList<DocumentSchema *> &documents, const QString &target, bool zip, ZEExportResult *ended)
{
    return prepareExport(documents, nullptr, target, zip, ended);
}

std::shared_ptr<ZEExportPlan> ZEExport::prepareExport(
    const QStringList &uids, const QString &target, bool zip, ZEExportResult *ended)
{
    const auto library = m_library.lock();
    LocalSchema *local = settings();
    if (!library || !local) {
        *ended = {};
        return nullptr;
    }
    // A library's documents hold their recognised text: a hundred thousand records would not fit.
    // The CSV file needs none of them; the workbook and the JSON file read theirs a batch at a time.
    bool records = csvReadsRecords() && local->boolValue(QStringLiteral("lExportCSV"));
    records = records || (!xlsxUidsWriter && local->boolValue(QStringLiteral("lExportXLS")));
    for (const char *key : { "lExportPDF", "lExportOriginal", "lExportDATEV" })
        records = records || local->boolValue(QString::fromLatin1(key));
    if (records)
        return prepareExport(qmGetRecords<DocumentSchema>(library->moc(), uids), nullptr, target, zip, ended);
    return prepareExport({}, &uids, target, zip, ended);
}

std::shared_ptr<ZEExportPlan> ZEExport::prepareExport(const QList<DocumentSchema *> &documents,
    const QStringList *byUid, const QString &target, bool zip, ZEExportResult *ended)
{
    ZEExportResult &result = *ended;
    result = {};
    const auto library = m_library.lock();
    LocalSchema *local = settings();
    if (!library || !local)
        return nullptr;
    const auto option = [&](const char *key) { return local->boolValue(QString::fromLatin1(key)); };

    const QFileInfo targetInfo(target);
    const QString url = targetInfo.absoluteFilePath();
    const QString parent = targetInfo.absolutePath();
    const QString base
        = targetInfo.completeBaseName().isEmpty() ? targetInfo.fileName() : targetInfo.completeBaseName();

    // Moving "whatever is there" to the Trash, or writing into the package, would destroy the
    // library itself.
    if (qmPathTouchesFolders(url, protectedFolders())) {
        qmLog().userWarn(QStringLiteral(
            "#export The export destination %1 is the library or lies inside it; nothing was written.")
                             .arg(url));
        result.refused = true;
        result.problems.append(QStringLiteral("export.error.destinationInLibrary"));
        return nullptr;
    }

    local->setValue(QStringLiteral("lExportFileName"), base);
    const bool createFolder = zip || option("lExportCreateFolder");
    uniquePromisedFileNames(QList<const DocumentSchema *>(documents.begin(), documents.end()), false);

    QString D;
    if (zip) {
        // Beside the target, so that a failed archive leaves the files where the user looks.
        D = parent + QStringLiteral("/.") + base + QStringLiteral(".export-") + qmUUID();
        if (!QDir().mkpath(D)) {
            qmLog().userWarn(QStringLiteral("#export Could not create temp folder. Aborting."));
            result.problems.append(QStringLiteral("Could not create temp folder."));
            return nullptr;
        }
    } else if (createFolder) {
        if (QFileInfo::exists(url) || QFileInfo(url).isSymLink())
            QFile::moveToTrash(url);
        if (!QDir().mkpath(url)) {
            qmLog().userWarn(QStringLiteral("#export Folder creation did fail. Aborting."));
            result.problems.append(QStringLiteral("Folder creation did fail."));
            return nullptr;
        }
        D = url;
    } else {
        D = parent;
        if (!QFileInfo(D).isDir()) {
            qmLog().userWarn(QStringLiteral("#export Target folder does not exist. Aborting."));
            result.problems.append(QStringLiteral("Target folder does not exist."));
            return nullptr;
        }
    }

    auto plan = std::make_shared<ZEExportPlan>();
    plan->assets = std::static_pointer_cast<QmAssetLibrary>(library);
    plan->zip = zip;
    plan->D = D;
    plan->url = url;
    plan->parent = parent;
    plan->base = base;
    plan->zipper = zipper;
    plan->joinedPdfWriter = joinedPdfWriter;
    QStringList &written = plan->written;
    bool &templateProblem = plan->templateProblem;

    const bool pdf = option("lExportPDF"), original = option("lExportOriginal"), xls = option("lExportXLS"),
               csv = option("lExportCSV"), json = option("lExportJSON"), datev = option("lExportDATEV");
    const bool pdfOnly = pdf && !original && !xls && !csv && !json && !datev;
    const int pdfMode = int(local->integerValue(QStringLiteral("lExportPDFMode")));

    const auto runWriter = [&](const Writer &writer, const QString &file, const char *what) {
        if (!writer) {
            qmLog().userWarn(
                QStringLiteral("#export %1 export is not available in this build").arg(QLatin1String(what)));
            result.problems.append(QStringLiteral("%1: not available").arg(QLatin1String(what)));
            return;
        }
        const QString problem = writer(documents, file);
        if (!problem.isEmpty())
            result.problems.append(problem);
        if (QFileInfo::exists(file))
            written.append(file);
    };

    if (datev)
        runWriter(datevWriter, D + QLatin1Char('/') + base + QStringLiteral(" DATEV.zip"), "DATEV");
    if (xls && byUid) {
        const QString file = D + QLatin1Char('/') + base + QStringLiteral(".xlsx");
        const QString problem = xlsxUidsWriter(*byUid, file);
        if (!problem.isEmpty())
            result.problems.append(problem);
        if (QFileInfo::exists(file))
            written.append(file);
    } else if (xls) {
        runWriter(xlsxWriter, D + QLatin1Char('/') + base + QStringLiteral(".xlsx"), "XLSX");
    }
    if (csv) {
        const QString file = D + QLatin1Char('/') + base + QStringLiteral(".csv");
        QString problem;
        if (byUid ? exportCSV(*byUid, file, &problem) : exportCSV(documents, file, &problem))
            written.append(file);
        else
            result.problems.append(QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(), problem));
    }
    if (json) {
        const QString file = D + QLatin1Char('/') + base + QStringLiteral(".json");
        QString problem;
        if (byUid ? exportJSONOfUids(*byUid, file, &problem) : exportJSON(documents, file, &problem))
            written.append(file);
        else
            result.problems.append(QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(), problem));
    }

    if (pdf) {
        const bool formatted = option("lExportPDFFormatted");
        const bool duplex = option("lExportPDFDuplex");
        const bool placeholder = option("lExportCreatePlaceholderPDF");
        if (pdfMode != 1) {
            std::optional<QString> P = D;
            if (!pdfOnly)
                P = qmMakeDirectory(D + QLatin1Char('/') + qmExportText(ExportText::fileNameDocuments));
            for (DocumentSchema *document : documents) {
                if (!P)
                    break;
                const QString name = promisedFileName(*document);
                const std::optional<QString> asset = qmAsset(*document);
                if (!asset && !placeholder)
                    continue;
                const int slash = name.lastIndexOf(QLatin1Char('/'));
                if (slash > 0) {
                    const QString folderPart = name.left(slash);
                    if (folderPart != QLatin1String("."))
                        (void)qmMakeDirectory(*P + QLatin1Char('/') + folderPart);
                }
                const QString targetFile = *P + QLatin1Char('/') + name;
                const QString fallback
                    = *P + QLatin1Char('/') + qmFallbackFileNameTorso(*document) + QStringLiteral(".pdf");
                if (!formatted) {
                    // Copies read only the asset: the file step does them.
                    ZEExportCopy copy;
                    copy.kind = ZEExportCopy::Pdf;
                    copy.assetUrl = asset;
                    copy.placeholder = placeholder;
                    copy.target = targetFile;
                    copy.fallback = fallback;
                    copy.label = name;
                    copy.uid = uidOrQuestionMark(*document);
                    plan->copies.append(copy);
                    continue;
                }
                // A formatted page reads the document's values: here, on the records' thread.
                const auto writeOne = [&](const QString &file) -> bool {
                    if (!formattedPdfWriter)
                        return false;
                    return formattedPdfWriter({ document }, file, false).isEmpty();
                };
                QString done;
                if (writeOne(targetFile)) {
                    done = targetFile;
                } else {
                    templateProblem = true;
                    if (writeOne(fallback))
                        done = fallback;
                }
                if (done.isEmpty()) {
                    qmLog().warning(
                        QStringLiteral("#export Export failed for document %1 even with UID fallback")
                            .arg(uidOrQuestionMark(*document)));
                    result.problems.append(QStringLiteral("%1: the PDF could not be written").arg(name));
                } else {
                    written.append(done);
                }
            }
        } else {
            const QString file = D + QLatin1Char('/') + base + QStringLiteral(".pdf");
            if (formatted) {
                const QString problem = formattedPdfWriter ? formattedPdfWriter(documents, file, duplex)
                                                           : QStringLiteral("formatted PDF: not available");
                if (problem.isEmpty())
                    written.append(file);
                else
                    result.problems.append(problem);
            } else {
                ZEExportCopy copy;
                copy.kind = ZEExportCopy::Joined;
                for (DocumentSchema *document : documents)
                    if (auto asset = qmAsset(*document))
                        copy.assetUrls.append(*asset);
                copy.target = file;
                copy.duplex = duplex;
                copy.label = QFileInfo(file).fileName();
                plan->copies.append(copy);
            }
        }
    }

    if (original) {
        const std::optional<QString> O
            = qmMakeDirectory(D + QLatin1Char('/') + qmExportText(ExportText::fileNameOriginals));
        for (DocumentSchema *document : documents) {
            const std::optional<QString> asset = qmAssetOriginal(*document);
            if (!asset || !O)
                continue;
            QString torso = promisedFileNameTorso(*document);
            const QString last = QFileInfo(torso).fileName();
            if (!last.isEmpty())
                torso = last;
            ZEExportCopy copy;
            copy.kind = ZEExportCopy::Original;
            copy.assetUrl = asset;
            copy.target = *O;
            copy.torso = torso;
            copy.fallback = qmFallbackFileNameTorso(*document);
            copy.extension = qmAssetOriginalFileExtension(*document);
            copy.label = torso;
            copy.uid = uidOrQuestionMark(*document);
            plan->copies.append(copy);
        }
    }
    // What went wrong so far is told with what the file step adds.
    plan->result = result;
    return plan;
}

int ZEExport::exportFileCount(const ZEExportPlan &plan)
{
    return int(plan.copies.size()) + (plan.zip ? 1 : 0);
}

void ZEExport::runExportFiles(
    ZEExportPlan &plan, const std::atomic<bool> &cancelled, const std::function<void(int, int)> &progress)
{
    if (plan.ran)
        return;
    plan.ran = true;
    ZEExportResult &result = plan.result;
    const int total = exportFileCount(plan);
    int done = 0;
    const auto step = [&] {
        ++done;
        if (progress)
            progress(done, total);
    };
    const auto read = [&](const std::optional<QString> &assetUrl) -> std::optional<QByteArray> {
        const std::shared_ptr<QmAssetLibrary> assets = plan.assets.lock();
        return assets ? qmAssetToData(assetUrl, false, assets.get()) : std::nullopt;
    };
    const auto write = [](const QString &file, const QByteArray &data) {
        try {
            qmWriteFileAtomic(file, data);
            return true;
        } catch (const QmError &e) {
            qmLog().warning(QStringLiteral("#export copyFile Error copying file (copyFile) to %1: %2")
                              .arg(file, e.message()));
            return false;
        }
    };

    for (const ZEExportCopy &copy : std::as_const(plan.copies)) {
        if (cancelled.load()) {
            result.cancelled = true;
            break;
        }
        switch (copy.kind) {
        case ZEExportCopy::Pdf: {
            std::optional<QByteArray> data = read(copy.assetUrl);
            const bool missing = !data;
            if (missing && !copy.placeholder)
                break;
            const auto writeOne = [&](const QString &file) -> bool {
                if (!missing)
                    return write(file, *data);
                QString problem;
                if (exportPlaceholderPDF(file, &problem))
                    return true;
                qmLog().warning(QStringLiteral("#export Failed to write placeholder PDF to %1: %2")
                                  .arg(QFileInfo(file).fileName(), problem));
                return false;
            };
            QString written;
            if (writeOne(copy.target)) {
                written = copy.target;
            } else {
                plan.templateProblem = true;
                if (writeOne(copy.fallback))
                    written = copy.fallback;
            }
            if (written.isEmpty()) {
                qmLog().warning(
                    QStringLiteral("#export Export failed for document %1 even with UID fallback").arg(copy.uid));
                result.problems.append(QStringLiteral("%1: the PDF could not be written").arg(copy.label));
            } else {
                plan.written.append(written);
            }
            break;
        }
        case ZEExportCopy::Joined: {
            QList<QByteArray> items;
            for (const QString &assetUrl : copy.assetUrls) {
                if (cancelled.load())
                    break;
                if (auto data = read(assetUrl))
                    items.append(*data);
            }
            if (cancelled.load()) {
                result.cancelled = true;
                break;
            }
            const QString problem = plan.joinedPdfWriter ? plan.joinedPdfWriter(items, copy.target, copy.duplex)
                                                         : QStringLiteral("joined PDF: not available");
            if (problem.isEmpty())
                plan.written.append(copy.target);
            else
                result.problems.append(problem);
            break;
        }
        case ZEExportCopy::Original: {
            const std::optional<QByteArray> data = read(copy.assetUrl);
            const auto fileFor = [&](const QString &t) {
                return qmUniqueFilePath(copy.target + QLatin1Char('/') + t
                    + (copy.extension ? QLatin1Char('.') + *copy.extension : QString()));
            };
            QString file = fileFor(copy.torso);
            if (data && write(file, *data)) {
                plan.written.append(file);
                break;
            }
            file = fileFor(copy.fallback);
            if (data && write(file, *data)) {
                plan.written.append(file);
                plan.templateProblem = true;
            } else {
                qmLog().warning(
                    QStringLiteral("#export Original export failed for document %1 even with UID fallback")
                        .arg(copy.uid));
                result.problems.append(QStringLiteral("%1: the original could not be written").arg(copy.label));
            }
            break;
        }
        }
        if (result.cancelled)
            break;
        step();
    }

    if (!plan.zip)
        return;
    if (cancelled.load() || result.cancelled) {
        // Nothing half-made stays behind: the working folder goes, the old archive stays.
        result.cancelled = true;
        qmRemoveFolder(plan.D);
        plan.written.clear();
        return;
    }
    const QString &url = plan.url;
    const QString part = plan.parent + QStringLiteral("/.") + plan.base + QStringLiteral(".zip.part-") + qmUUID();
    const QmZipResult packed = plan.zipper ? plan.zipper(plan.D, part) : qmZipFolderContents(plan.D, part);
    bool placed = false;
    if (packed.ok) {
        // The older archive goes to the Trash only now that its replacement is complete.
        if (QFileInfo::exists(url) || QFileInfo(url).isSymLink())
            QFile::moveToTrash(url);
        placed = renameOver(part, url);
    }
    if (placed) {
        qmRemoveFolder(plan.D);
        plan.written = { url };
    } else {
        QFile::remove(part);
        const QString reason = packed.ok ? QStringLiteral("cannot place the archive at %1").arg(url) : packed.error;
        qmLog().userWarn(QStringLiteral("#export Failed to create ZIP: %1").arg(reason));
        // Keep what was exported: the working folder becomes a visible folder beside the target.
        QString kept = qmUniqueFilePath(plan.parent + QLatin1Char('/') + plan.base);
        if (!renameOver(plan.D, kept))
            kept = plan.D;
        plan.written = { kept };
        result.problems.append(
            QStringLiteral("Failed to create ZIP: %1. The exported files are in %2").arg(reason, kept));
    }
    step();
}

ZEExportResult ZEExport::finishExport(ZEExportPlan &plan)
{
    ZEExportResult result = plan.result;
    if (plan.templateProblem || qmPromisedNameTemplateProblem())
        result.templateProblem = true;
    // Only what exists is revealed.
    for (const QString &file : std::as_const(plan.written))
        if (QFileInfo::exists(file))
            result.written.append(file);
    return result;
}
