#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <optional>

// What the application's open routes hand to the open library's import module. The import
// pipeline implements ZEAppImportTarget; the routes only queue work and never wait for it.

// One open request's import settings.
struct ZEAppImportSession {
    bool isManualMode = true;
    // A note for every document of the request; empty leaves the documents' notes alone.
    QString notes;
    // Files the import moves to the Trash once each has been imported: only the temporary
    // hand-off copies of the request, never the user's other files.
    QList<QUrl> trashAfterImport;
};

// One file or web address of a batch, with the address it came from and a proposed title.
struct ZEAppImportItem {
    QUrl url;
    QString sourceURLString;
    std::optional<QString> title;
};

class ZEAppImportTarget
{
public:
    virtual ~ZEAppImportTarget() = default;
    // Files and folders (expanded by the import) with one completion step for the session.
    virtual void addImport(const QList<QUrl> &urls, const ZEAppImportSession &session) = 0;
    // One file or web address, with the address it came from and a proposed title.
    virtual void addImport(const QUrl &url, const ZEAppImportSession &session, const QString &sourceURLString,
                           const std::optional<QString> &suggestedTitle) = 0;
    // The items of one request (an import package) in one session whose failures are told together
    // once all have run. By default one single import each.
    virtual void addImport(const QList<ZEAppImportItem> &items, const ZEAppImportSession &session)
    {
        for (const ZEAppImportItem &item : items)
            addImport(item.url, session, item.sourceURLString, item.title);
    }
    // Bytes of one document of the given type (a MIME type).
    virtual void addImportWithData(const QByteArray &data, const QString &type, const ZEAppImportSession &session) = 0;
    // The invoice records of a GrandTotal export; the import makes its own session.
    virtual void importFromGrandTotal(const QVariantList &records) = 0;
};
