// The layout driver of ZEExport: where each file of an export goes and in which order.
#include "export/ZEExport.h"

#include "assets/DocumentAssets.h"
#include "assets/PromisedFileNames.h"
#include "assets/QmAssetLoader.h"
#include "export/ExportTexts.h"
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

ZEExportResult ZEExport::exportPositions(
    const QList<DocumentSchema *> &documents, const QString &target, bool zip)
{
    ZEExportResult result;
    const auto library = m_library.lock();
    LocalSchema *local = settings();
    if (!library || !local)
        return result;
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
        return result;
    }

    local->setValue(QStringLiteral("lExportFileName"), base);
    const bool createFolder = zip || option("lExportCreateFolder");
    uniquePromisedFileNames(QList<const DocumentSchema *>(documents.begin(), documents.end()), false);

    QString D;
    if (zip) {
        // Beside the target, so that a failed archive leaves the files where the user looks.
        D = parent + QStringLiteral("/.") + base + QStringLiteral(".export-") + qmUUID();
        if (!QDir().mkpath(D)) {
            qmLog().error(QStringLiteral("#export Could not create temp folder. Aborting."));
            result.problems.append(QStringLiteral("Could not create temp folder."));
            return result;
        }
    } else if (createFolder) {
        if (QFileInfo::exists(url) || QFileInfo(url).isSymLink())
            QFile::moveToTrash(url);
        if (!QDir().mkpath(url)) {
            qmLog().error(QStringLiteral("#export Folder creation did fail. Aborting."));
            result.problems.append(QStringLiteral("Folder creation did fail."));
            return result;
        }
        D = url;
    } else {
        D = parent;
        if (!QFileInfo(D).isDir()) {
            qmLog().error(QStringLiteral("#export Target folder does not exist. Aborting."));
            result.problems.append(QStringLiteral("Target folder does not exist."));
            return result;
        }
    }

    const bool pdf = option("lExportPDF"), original = option("lExportOriginal"), xls = option("lExportXLS"),
               csv = option("lExportCSV"), json = option("lExportJSON"), datev = option("lExportDATEV");
    const bool pdfOnly = pdf && !original && !xls && !csv && !json && !datev;
    const int pdfMode = int(local->integerValue(QStringLiteral("lExportPDFMode")));
    bool templateProblem = false;
    QStringList written;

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
    if (xls)
        runWriter(xlsxWriter, D + QLatin1Char('/') + base + QStringLiteral(".xlsx"), "XLSX");
    if (csv) {
        const QString file = D + QLatin1Char('/') + base + QStringLiteral(".csv");
        QString problem;
        if (exportCSV(documents, file, &problem))
            written.append(file);
        else
            result.problems.append(problem);
    }
    if (json) {
        const QString file = D + QLatin1Char('/') + base + QStringLiteral(".json");
        QString problem;
        if (exportJSON(documents, file, &problem))
            written.append(file);
        else
            result.problems.append(problem);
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
                const std::optional<QByteArray> data = qmAssetData(*document);
                if (!data && !placeholder)
                    continue;
                const bool missing = !data;
                const int slash = name.lastIndexOf(QLatin1Char('/'));
                if (slash > 0) {
                    const QString folderPart = name.left(slash);
                    if (folderPart != QLatin1String("."))
                        (void)qmMakeDirectory(*P + QLatin1Char('/') + folderPart);
                }
                const QString targetFile = *P + QLatin1Char('/') + name;
                const QString fallback
                    = *P + QLatin1Char('/') + qmFallbackFileNameTorso(*document) + QStringLiteral(".pdf");
                const auto writeOne = [&](const QString &file) -> bool {
                    if (formatted) {
                        if (!formattedPdfWriter)
                            return false;
                        return formattedPdfWriter({ document }, file, false).isEmpty();
                    }
                    if (missing) {
                        QString problem;
                        if (exportPlaceholderPDF(file, &problem))
                            return true;
                        qmLog().error(QStringLiteral("#export Failed to write placeholder PDF to %1: %2")
                                          .arg(QFileInfo(file).fileName(), problem));
                        return false;
                    }
                    return qmAssetCopyToUrl(*document, QUrl::fromLocalFile(file));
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
                    qmLog().error(
                        QStringLiteral("#export Export failed for document %1 even with UID fallback")
                            .arg(uidOrQuestionMark(*document)));
                    result.problems.append(QStringLiteral("%1: the PDF could not be written").arg(name));
                } else {
                    written.append(done);
                }
            }
        } else {
            const QString file = D + QLatin1Char('/') + base + QStringLiteral(".pdf");
            QString problem;
            if (formatted) {
                problem = formattedPdfWriter ? formattedPdfWriter(documents, file, duplex)
                                             : QStringLiteral("formatted PDF: not available");
            } else {
                QList<QByteArray> items;
                for (DocumentSchema *document : documents)
                    if (auto data = qmAssetData(*document))
                        items.append(*data);
                problem = joinedPdfWriter ? joinedPdfWriter(items, file, duplex)
                                          : QStringLiteral("joined PDF: not available");
            }
            if (problem.isEmpty())
                written.append(file);
            else
                result.problems.append(problem);
        }
    }

    if (original) {
        const std::optional<QString> O
            = qmMakeDirectory(D + QLatin1Char('/') + qmExportText(ExportText::fileNameOriginals));
        for (DocumentSchema *document : documents) {
            // Located through the document's own library when it is copied.
            if (!qmAssetOriginal(*document) || !O)
                continue;
            QString torso = promisedFileNameTorso(*document);
            const QString last = QFileInfo(torso).fileName();
            if (!last.isEmpty())
                torso = last;
            const std::optional<QString> extension = qmAssetOriginalFileExtension(*document);
            const auto fileFor = [&](const QString &t) {
                return qmUniqueFilePath(
                    *O + QLatin1Char('/') + t + (extension ? QLatin1Char('.') + *extension : QString()));
            };
            QString file = fileFor(torso);
            if (qmAssetOriginalCopyToUrl(*document, QUrl::fromLocalFile(file))) {
                written.append(file);
                continue;
            }
            file = fileFor(qmFallbackFileNameTorso(*document));
            if (qmAssetOriginalCopyToUrl(*document, QUrl::fromLocalFile(file))) {
                written.append(file);
                templateProblem = true;
            } else {
                qmLog().error(
                    QStringLiteral("#export Original export failed for document %1 even with UID fallback")
                        .arg(uidOrQuestionMark(*document)));
                result.problems.append(QStringLiteral("%1: the original could not be written").arg(torso));
            }
        }
    }

    if (zip) {
        const QString part = parent + QStringLiteral("/.") + base + QStringLiteral(".zip.part-") + qmUUID();
        const QmZipResult packed = zipper ? zipper(D, part) : qmZipFolderContents(D, part);
        bool placed = false;
        if (packed.ok) {
            // The older archive goes to the Trash only now that its replacement is complete.
            if (QFileInfo(url).isDir() && !QFileInfo(url).isSymLink())
                QFile::moveToTrash(url);
            else if (QFileInfo::exists(url))
                QFile::moveToTrash(url);
            placed = renameOver(part, url);
        }
        if (placed) {
            qmRemoveFolder(D);
            written = { url };
        } else {
            QFile::remove(part);
            const QString reason
                = packed.ok ? QStringLiteral("cannot place the archive at %1").arg(url) : packed.error;
            qmLog().userWarn(QStringLiteral("#export Failed to create ZIP: %1").arg(reason));
            // Keep what was exported: the working folder becomes a visible folder beside the target.
            QString kept = qmUniqueFilePath(parent + QLatin1Char('/') + base);
            if (!renameOver(D, kept))
                kept = D;
            written = { kept };
            result.problems.append(
                QStringLiteral("Failed to create ZIP: %1. The exported files are in %2").arg(reason, kept));
        }
    }

    if (templateProblem || qmPromisedNameTemplateProblem())
        result.templateProblem = true;
    // Only what exists is revealed.
    for (const QString &file : written)
        if (QFileInfo::exists(file))
            result.written.append(file);
    return result;
}
