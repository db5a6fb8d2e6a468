/*
 * Turns dropped or pasted data into work on the library's import queue. The reader first needs a
 * ZEImport module and a supported format, then gives everything it hands over one new manual
 * session. URLs win over PDF bytes when both are offered. A true result means the importer was
 * given the data, not that an import succeeded.
 */
#include "import/ZEImportPasteboard.h"

#include "import/ZEImport.h"

#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"

#include <QMimeData>

namespace
{
const QString kPdf = QStringLiteral("application/pdf");
} // namespace

QStringList ZEImportPasteboard::readableTypes() const
{
    return { QStringLiteral("text/uri-list"), kPdf };
}

bool ZEImportPasteboard::containsSupportedType(const QMimeData *data) const
{
    return data && (data->hasUrls() || data->hasFormat(kPdf));
}

bool ZEImportPasteboard::read(const QMimeData *data, ZEBelvoraLibrary *library, const QString &existingObjectUID)
{
    auto *importer = library ? dynamic_cast<ZEImport *>(library->importModule()) : nullptr;
    if (!importer || !containsSupportedType(data))
        return false;
    auto session = std::make_shared<ZEImportSession>();
    session->isManualMode = true;
    session->via = QStringLiteral("paste");
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        // The uid takes effect for exactly one URL; two URLs, or PDF bytes, are imported without
        // it.
        if (!existingObjectUID.isEmpty() && urls.size() == 1) {
            importer->addImportURL(urls.front(), session, existingObjectUID);
            return true;
        }
        importer->addImport(urls, session);
        return true;
    }
    std::shared_ptr<QmOperation> completion = importer->makeCompletionOperation(session);
    importer->addImportData(data->data(kPdf), kPdf, session);
    // Dependencies are set before the completion is queued, otherwise it could start ahead of the
    // import. Operations of other sessions still in the queue are waited for too; other
    // completions are skipped by name.
    for (const auto &op : importer->importQueue().operations())
        if (op != completion && op->name() != QLatin1String("import.completion"))
            completion->addDependency(op);
    importer->importQueue().addOperation(completion);
    return true;
}

void qmInstallImportPasteboard()
{
    PasteboardHelper::setShared(std::make_shared<ZEImportPasteboard>());
}
