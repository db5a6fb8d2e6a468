/*
 * Hands the application's import requests to the import module of one library. The library is held
 * weakly and looked up again for each request, so a target may outlive it; requests then do
 * nothing, apart from a warning for GrandTotal records. The settings of a request are copied into
 * a new session. A list of items ends with a completion operation, and a list of URLs can end with
 * moving the handed-off copies to the Trash.
 */
#include "QmAppImportTarget.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImport.h"
#include "import/ZEImportOperation.h"
#include "import/ZEImportSession.h"
#include "library/ZEBelvoraLibrary.h"

#include <QFile>
#include <QFileInfo>

namespace
{
std::shared_ptr<ZEImportSession> makeSession(const ZEAppImportSession &from)
{
    auto session = std::make_shared<ZEImportSession>();
    session->isManualMode = from.isManualMode;
    // Empty notes leave the new session's own value in place.
    if (!from.notes.isEmpty())
        session->notes = from.notes;
    return session;
}
} // namespace

QmAppImportTarget::QmAppImportTarget(std::shared_ptr<ZEBelvoraLibrary> library)
    : m_library(std::move(library))
{
}

std::unique_ptr<QmAppImportTarget> QmAppImportTarget::forLibrary(const std::shared_ptr<ZEBelvoraLibrary> &library)
{
    if (!library || library->isClosingOrClosed() || !dynamic_cast<ZEImport *>(library->importModule()))
        return nullptr;
    return std::make_unique<QmAppImportTarget>(library);
}

ZEImport *QmAppImportTarget::module() const
{
    // The lock ends on return, so the pointer is good only while another owner keeps the library
    // alive; use it at once and do not store it.
    const auto library = m_library.lock();
    return library && !library->isClosingOrClosed() ? dynamic_cast<ZEImport *>(library->importModule()) : nullptr;
}

void QmAppImportTarget::addImport(const QList<QUrl> &urls, const ZEAppImportSession &from)
{
    ZEImport *import = module();
    if (!import)
        return;
    auto session = makeSession(from);
    import->addImport(urls, session);
    if (from.trashAfterImport.isEmpty())
        return;
    // After every operation queued so far, the session's own among them.
    const QList<QUrl> handOff = from.trashAfterImport;
    auto trash = QmBlockOperation::make([session, handOff] {
        qmRunOnMainThread([session, handOff] {
            // One error keeps all copies: of three files with one failed, all three stay where
            // they are.
            if (!session->errorMessages.isEmpty()) {
                qmLog().info(QStringLiteral("#open hand-off copies kept: the import met errors"));
                return;
            }
            for (const QUrl &url : handOff) {
                const QString path = url.toLocalFile();
                // Folders and paths already gone are passed over without a message.
                if (QFileInfo(path).isFile() && !QFile::moveToTrash(path))
                    qmLog().warning(QStringLiteral("#open cannot move %1 to the Trash").arg(path));
            }
        });
    });
    trash->setName(QStringLiteral("open.trashHandOff"));
    // Linked before it is queued itself, so the list does not hold the trash operation and it
    // cannot wait for itself.
    for (const auto &op : import->importQueue().operations())
        trash->addDependency(op);
    import->importQueue().addOperation(trash);
}

std::shared_ptr<QmOperation> QmAppImportTarget::queueItem(
    ZEImport &import, const ZEAppImportItem &item, std::shared_ptr<ZEImportSession> session)
{
    const auto library = m_library.lock();
    if (!library)
        return nullptr;
    auto op = std::make_shared<ZEImportOperation>(library);
    op->setName(QStringLiteral("import.url"));
    op->url = item.url;
    op->sourceURLString = item.sourceURLString;
    // An unset title leaves the operation's own value, while an empty one that is set replaces it.
    if (item.title)
        op->suggestedTitle = *item.title;
    op->importSession = std::move(session);
    import.addImportOperation(op);
    return op;
}

void QmAppImportTarget::addImport(const QUrl &url, const ZEAppImportSession &from, const QString &sourceURLString,
    const std::optional<QString> &suggestedTitle)
{
    if (ZEImport *import = module())
        (void)queueItem(*import, { url, sourceURLString, suggestedTitle }, makeSession(from));
}

void QmAppImportTarget::addImport(const QList<ZEAppImportItem> &items, const ZEAppImportSession &from)
{
    ZEImport *import = module();
    // An empty list ends here, so no completion is queued with nothing to wait for.
    if (!import || items.isEmpty())
        return;
    auto session = makeSession(from);
    std::shared_ptr<QmOperation> completion = import->makeCompletionOperation(session);
    session->completionOperation = completion;
    import->beginBatch();
    // The completion waits for each item that queueItem() returned, and is queued only after the
    // last of these links is made.
    for (const ZEAppImportItem &item : items)
        if (const auto op = queueItem(*import, item, session))
            completion->addDependency(op);
    import->endBatch();
    import->importQueue().addOperation(completion);
    session->completionOperation.reset();
}

void QmAppImportTarget::addImportWithData(const QByteArray &data, const QString &type, const ZEAppImportSession &from)
{
    if (ZEImport *import = module())
        import->addImportData(data, type, makeSession(from));
}

void QmAppImportTarget::importFromGrandTotal(const QVariantList &records)
{
    if (ZEImport *import = module())
        import->importFromGrandTotal(records, false);
    else
        qmLog().userWarn(QStringLiteral("#import %1 GrandTotal invoice(s) not imported: no library is open").arg(records.size()));
}
