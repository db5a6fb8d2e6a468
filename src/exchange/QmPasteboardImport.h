#pragma once

#include "exchange/DocumentJSONReader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ZEBelvoraLibrary;

// What the clipboard reader hands to the library's import: one object per read, standing for one
// import session (via "paste", manual) shared by everything that read starts. The import pipeline
// lives above this folder, so the application installs the factory over it; tests install fakes.
//
// Thread: GUI thread. Each call only queues work on the library's import queue and returns.
class QmPasteboardImport
{
public:
    virtual ~QmPasteboardImport() = default;
    // One document JSON record (found by its "id" or made), read with the given source's rules.
    virtual void importRecord(
        const QVariantMap &record, const std::optional<QString> &via, DocumentJSONSource source)
        = 0;
    // The property list of GrandTotal's interchange records (its own session).
    virtual void importGrandTotal(const QVariant &propertyList) = 0;
    // Inline bytes of a MIME type (PDF, PNG, JPEG, TIFF, a mail message) as a new document.
    virtual void importData(const QByteArray &data, const QString &mimeType) = 0;
    // Files, folders and web addresses.
    virtual void importURLs(const QList<QUrl> &urls) = 0;
    // One file into the existing document with that uid.
    virtual void importURL(const QUrl &url, const QString &existingObjectUID) = 0;
};

// Makes the import of one read for a library; null when the library has no import module.
using QmPasteboardImportFactory = std::function<std::unique_ptr<QmPasteboardImport>(ZEBelvoraLibrary &)>;
void qmSetPasteboardImportFactory(QmPasteboardImportFactory factory);
const QmPasteboardImportFactory &qmPasteboardImportFactory();
