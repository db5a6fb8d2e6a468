#include "QmExchangeImport.h"

#include "exchange/QmDocumentJSONImport.h"
#include "exchange/QmPasteboardReader.h"
#include "exchange/QmPasteboardWriter.h"
#include "exchange/QmPropertyListWriter.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImport.h"
#include "import/ZEImportSession.h"
#include "library/ZEBelvoraLibrary.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "model/DocumentSchema.h"
#include "platform/clipboard/QmPasteboardMimeData.h"

#include <QClipboard>
#include <QGuiApplication>

namespace
{

std::shared_ptr<ZEImportSession> pasteSession()
{
    auto session = std::make_shared<ZEImportSession>();
    session->isManualMode = true;
    session->via = QStringLiteral("paste");
    return session;
}

// The session's completion after everything queued so far, other sessions' completions aside.
void scheduleCompletion(ZEImport &import, const std::shared_ptr<ZEImportSession> &session)
{
    std::shared_ptr<QmOperation> completion = import.makeCompletionOperation(session);
    for (const auto &op : import.importQueue().operations())
        if (op != completion && op->name() != QLatin1String("import.completion"))
            completion->addDependency(op);
    import.importQueue().addOperation(completion);
}

} // namespace

QmExchangeImport::QmExchangeImport(ZEImport &import)
    : m_import(import)
    , m_session(pasteSession())
{
}

QmExchangeImport::~QmExchangeImport()
{
    if (m_queued)
        scheduleCompletion(m_import, m_session);
}

void QmExchangeImport::queueRecord(const QVariantMap &record, const std::optional<QString> &via,
    DocumentJSONSource source, const std::shared_ptr<ZEImportSession> &session)
{
    const auto library = m_import.library();
    if (!library)
        return;
    DocumentJSONImportRequest request;
    request.record = record;
    request.via = via;
    request.sessionVia = session->via;
    request.importGroupDate = session->date;
    request.options.source = source;
    const std::weak_ptr<ZEBelvoraLibrary> weak = library;
    auto op = QmBlockOperation::make([weak, request, session] {
        if (const auto lib = weak.lock(); lib && !lib->isClosingOrClosed())
            if (!qmImportDocumentJSONRecord(*lib, request).isEmpty())
                session->importCount.fetch_add(1);
    });
    op->setName(QStringLiteral("import.json"));
    m_import.importQueue().addOperation(op);
}

void QmExchangeImport::importRecord(
    const QVariantMap &record, const std::optional<QString> &via, DocumentJSONSource source)
{
    queueRecord(record, via, source, m_session);
    m_queued = true;
}

QVariantList QmExchangeImport::grandTotalRecords(const QVariant &propertyList)
{
    QVariantList entries;
    if (propertyList.typeId() == QMetaType::QVariantList)
        entries = propertyList.toList();
    else if (propertyList.typeId() == QMetaType::QVariantMap)
        entries.append(propertyList);
    QVariantList records;
    for (const QVariant &entry : entries) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap record = entry.toMap();
        record.insert(QStringLiteral("onDuplicateFlag"), true);
        record.insert(QStringLiteral("onDuplicateUnarchive"), true);
        record.insert(QStringLiteral("onDuplicateIncludeKeys"),
            QVariantList {
                QStringLiteral("date"), QStringLiteral("datePayment"), QStringLiteral("amountsOriginal") });
        if (const auto xml = qmPropertyListXML(entry))
            record.insert(QStringLiteral("assetOriginal"),
                QVariantMap { { QStringLiteral("data"), *xml },
                    { QStringLiteral("name"), QStringLiteral("grandtotal.xml") },
                    { QStringLiteral("mime"), QStringLiteral("application/xml") } });
        records.append(record);
    }
    return records;
}

void QmExchangeImport::importGrandTotal(const QVariant &propertyList)
{
    // Pasted invoices always flag the documents they find again.
    m_import.importFromGrandTotal(propertyList, true);
}

void QmExchangeImport::importData(const QByteArray &data, const QString &mimeType)
{
    m_import.addImportData(data, mimeType, m_session);
    m_queued = true;
}

void QmExchangeImport::importURLs(const QList<QUrl> &urls)
{
    m_session->isManualMode = true;
    m_import.addImport(urls, m_session);
}

void QmExchangeImport::importURL(const QUrl &url, const QString &existingObjectUID)
{
    m_import.addImportURL(url, m_session, existingObjectUID);
    m_queued = true;
}

void qmInstallExchange()
{
    qmSetPasteboardImportFactory([](ZEBelvoraLibrary &library) -> std::unique_ptr<QmPasteboardImport> {
        auto *import = dynamic_cast<ZEImport *>(library.importModule());
        if (!import)
            return nullptr;
        return std::make_unique<QmExchangeImport>(*import);
    });
    qmInstallPasteboardReader();

    // Documents out: the list's copy command and row drags carry one bag for the whole set.
    const auto bag = [](const QList<DocumentSchema *> &docs, ZEBelvoraLibrary *library) {
        QList<const DocumentSchema *> documents(docs.begin(), docs.end());
        return qmPasteboardMimeData(documents, library ? library->shared_from_this() : currentLibrary());
    };
    ZEDocumentListViewController::setCopyHandler(
        [bag](const QList<DocumentSchema *> &docs, ZEBelvoraLibrary *library) {
            if (auto data = bag(docs, library))
                QGuiApplication::clipboard()->setMimeData(data.release());
        });
    ZEDocumentArrayController::setDragWriter(
        [bag](const QList<DocumentSchema *> &docs) -> QMimeData * { return bag(docs, nullptr).release(); });
}
