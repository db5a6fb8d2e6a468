#pragma once

#include "exchange/DocumentJSONReader.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

class ZEBelvoraLibrary;

// One document JSON record into a library, as the JSON import applies it: the document whose uid
// is the record's "id" (deleted ones included) receives it; a deleted one is restored, its
// status code cleared and the record applied in full; one that is not deleted receives it as a
// duplicate. Without a match a new document is made with "id" as its uid (a fresh one when "id"
// is no text or names a record of another kind) and via = the given via, else the session's,
// else "json". Records from JSON files and scripts load http(s) addresses with the import's
// download limits (never this machine); clipboard records load none. The import-group date is set, the record
// applied (DocumentJSONReader.h) in a private child context, saved into the main context, which is then saved
// on the GUI thread.
//
// Thread: any worker thread (the import queue), never the GUI thread (the save into the main
// context waits for it). Answers the document's uid, empty when nothing was applied (no context,
// library closing, or the save failed).
struct DocumentJSONImportRequest {
    QVariantMap record;
    std::optional<QString> via;
    std::optional<QString> sessionVia;
    QDateTime importGroupDate;
    DocumentJSONReadOptions options; // isDuplicate is decided here
};
QString qmImportDocumentJSONRecord(ZEBelvoraLibrary &library, const DocumentJSONImportRequest &request);
