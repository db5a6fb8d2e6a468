#include "list/ZEDocumentMerge.h"

#include "assets/DocumentAssets.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>

ZEMergeOutcome qmMergeDocuments(QmManagedObjectContext &context, const QString &targetUid, const QStringList &sourceUids)
{
    ZEMergeOutcome outcome;
    auto *target = qmGetRecord<DocumentSchema>(&context, targetUid);
    if (!target) {
        qmLog().warning(QStringLiteral("merge.targetNotFound uid=%1").arg(targetUid));
        outcome.problem = QStringLiteral("merge.error.targetNotFound");
        return outcome;
    }
    SmartPDFDocument::Ptr joined;
    if (qmAsset(*target)) {
        // A target whose PDF cannot be read would lose its pages: nothing is merged then.
        const std::optional<QByteArray> data = qmAssetData(*target);
        joined = data ? SmartPDFDocument::fromData(*data) : nullptr;
        if (!joined) {
            qmLog().userWarn(QStringLiteral("Merging PDF failed: the PDF of %1 cannot be read").arg(targetUid));
            outcome.problem = QStringLiteral("merge.error.targetUnreadable");
            return outcome;
        }
    } else {
        joined = SmartPDFDocument::create();
    }
    QStringList tags = target->qmTagsUIDList();
    QSet<QString> seen(tags.begin(), tags.end());
    for (const QString &uid : sourceUids) {
        auto *source = qmGetRecord<DocumentSchema>(&context, uid);
        if (!source) {
            qmLog().warning(QStringLiteral("merge.sourceNotFound uid=%1").arg(uid));
            continue;
        }
        if (qmAsset(*source)) {
            const std::optional<QByteArray> data = qmAssetData(*source);
            const SmartPDFDocument::Ptr pdf = data ? SmartPDFDocument::fromData(*data) : nullptr;
            if (!pdf) {
                // Archiving it would hide a document whose pages went nowhere.
                qmLog().warning(QStringLiteral("merge.sourceUnreadable uid=%1").arg(uid));
                outcome.unreadable << uid;
                continue;
            }
            // Counted first: inserting a page takes it out of its source document.
            const int count = pdf->pageCount();
            for (const SmartPDFPage::Ptr &page : pdf->smartPages())
                if (page)
                    joined->insertPage(page, joined->pageCount());
            qmLog().info(QStringLiteral("merge.appendedPages count=%1 from=%2").arg(count).arg(uid));
        }
        for (const QString &tag : source->qmTagsUIDList())
            if (!seen.contains(tag)) {
                seen.insert(tag);
                tags << tag;
            }
        source->setQmIsArchived(true);
        outcome.archived << uid;
        qmLog().info(QStringLiteral("merge.archivedSource uid=%1").arg(uid));
    }
    if (!outcome.archived.isEmpty() || joined->pageCount() > 0) {
        const std::optional<QByteArray> bytes = joined->pageCount() > 0 ? joined->dataRepresentation() : std::nullopt;
        if (joined->pageCount() > 0) {
            if (!bytes) {
                qmLog().userWarn(QStringLiteral("Merging PDF failed: the joined PDF could not be written"));
                outcome.problem = QStringLiteral("merge.error.write");
                return outcome;
            }
            try {
                (void)qmSetAsset(*target, *bytes, std::nullopt, QStringLiteral("application/pdf"));
            } catch (const std::exception &e) {
                qmLog().userWarn(QStringLiteral("Merging PDF failed: %1").arg(QString::fromUtf8(e.what())));
                outcome.problem = QStringLiteral("merge.error.write");
                return outcome;
            }
            qmLog().info(QStringLiteral("merge.savedPDF pages=%1 uid=%2").arg(joined->pageCount()).arg(targetUid));
        }
    }
    target->qmSetTagsUIDList(tags);
    outcome.pages = joined->pageCount();
    outcome.saved = true;
    return outcome;
}

void qmStartMerge(const std::shared_ptr<ZEBelvoraLibrary> &library, const QString &targetUid,
    const QStringList &sourceUids, std::function<void(const ZEMergeOutcome &)> done)
{
    if (!library || targetUid.isEmpty()) {
        qmLog().warning(QStringLiteral("merge.noLibraryOrUID"));
        return;
    }
    ZEImportModule *module = library->importModule();
    if (!module)
        return;
    const std::weak_ptr<ZEBelvoraLibrary> weak = library;
    module->importQueue().addOperation([weak, targetUid, sourceUids, done] {
        const auto lib = weak.lock();
        ZEMergeOutcome outcome;
        if (!lib || lib->isClosingOrClosed() || !lib->moc()) {
            qmLog().warning(QStringLiteral("merge.noMOC"));
            return;
        }
        ZEPrivateManagedObjectContext child(lib->moc());
        child.performAndWait([&] { outcome = qmMergeDocuments(child, targetUid, sourceUids); });
        if (outcome.saved) {
            child.performAndWait([&] { child.processPendingChanges(); });
            if (!child.qmSaveToParent()) {
                outcome.saved = false;
                outcome.problem = QStringLiteral("merge.error.write");
            }
        }
        child.qmReset();
        qmLog().info(QStringLiteral("merge.complete target=%1 sourceCount=%2").arg(targetUid).arg(sourceUids.size()));
        if (done)
            QMetaObject::invokeMethod(qApp, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
    });
}
