#pragma once

#include "exchange/QmPasteboardImport.h"

#include <memory>

class ZEImport;
class ZEImportSession;

// The clipboard reader's import over the library's import module: one import session per read
// (via "paste", manual); records are applied by the JSON import on the import queue, inline data
// and URLs go to the module's starters, and when the read is done the session's completion is
// queued after everything the read queued (GrandTotal data makes its own session).
//
// Thread: GUI thread.
class QmExchangeImport : public QmPasteboardImport
{
public:
    explicit QmExchangeImport(ZEImport &import);
    ~QmExchangeImport() override;

    void importRecord(
        const QVariantMap &record, const std::optional<QString> &via, DocumentJSONSource source) override;
    void importGrandTotal(const QVariant &propertyList) override;
    void importData(const QByteArray &data, const QString &mimeType) override;
    void importURLs(const QList<QUrl> &urls) override;
    void importURL(const QUrl &url, const QString &existingObjectUID) override;

    // GrandTotal's interchange records as document JSON records: each invoice record with its
    // duplicate rules (flag, unarchive, only the dates and amounts on a duplicate) and its own data
    // as the original file "grandtotal.xml".
    static QVariantList grandTotalRecords(const QVariant &propertyList);

private:
    void queueRecord(const QVariantMap &record, const std::optional<QString> &via, DocumentJSONSource source,
        const std::shared_ptr<ZEImportSession> &session);

    ZEImport &m_import;
    std::shared_ptr<ZEImportSession> m_session;
    bool m_queued = false; // operations that wait for this session's completion
};

// Installs the clipboard reader and its import (main start-up, GUI thread).
void qmInstallExchange();
