#pragma once

#include <QByteArray>
#include <QList>
#include <QVariantMap>

#include <memory>

class DocumentSchema;
class QmPasteboardMimeData;
class ZEBelvoraLibrary;

// Documents leaving the library by copy or drag. One QmPasteboardMimeData per copy or drag holds
// the three generations of the program's own clipboard format for the whole set (each the compact
// JSON text of one object; only generation 3 is read back) and, per document, its PDF as a file
// in the file-manager forms: the plain temporary copy of its current asset under its promised
// file name, made when a receiver asks (from the stored, decrypted and checksum-verified asset;
// an existing copy is taken as it is). The original's copy is made with it, since generation 3
// records name both. A document without a readable source is left out of the file list with the
// warning "writePromiseTo: No data source available for <name>". Copies live below our temporary
// base (<support>/tmp/pasteboard/), not in the library's temporary folder, so they outlive the
// library (the next library opened may be the one pasted into); an unencrypted library's files can
// still be copied after it closed, an encrypted one's only while it is open (its key leaves with it).
//
// Generation 1: {"items": [{provider, providerUUID, category, categoryUUID, amounts{gross,
// currency}, documentAmounts{gross, tax, currency}, date, note, url, uuid}]}; generation 2:
// {"creator": "<name> <version>", "version": 2, "items": [...]}; generation 3: {"creator",
// "creatorVersion", "apiVersion": "1.0", "type": "belvora", "id": the library's uid, "items": the
// pasteboard records of DocumentJSONWriter.h}. Amounts are decimal texts ("" when absent), tax
// detail amounts of generation 2 bare numbers, dates "yyyy-MM-dd HH:mm:ss +0000" in UTC, and
// "url" the stored file of the asset (left empty in an encrypted library, whose files are
// ciphertext).
//
// Thread: GUI thread (reads the documents in the main context); the file providers and the
// pre-cache run on any thread.

struct QmPasteboardPayloads {
    QByteArray r1, r2, r3; // all empty for an empty set
};
QmPasteboardPayloads qmPasteboardPayloads(
    const QList<const DocumentSchema *> &documents, ZEBelvoraLibrary &library);
// One document's item object of generation 1 or 2 (for the payloads and their tests).
QVariantMap qmPasteboardItem1(const DocumentSchema &document, ZEBelvoraLibrary &library);
QVariantMap qmPasteboardItem2(const DocumentSchema &document, ZEBelvoraLibrary &library);

// The data of one copy or drag; null (with the warning "writer: No current library") without a
// library. Sets of at most 50 documents also queue the temporary copies on the library's import
// queue (the pre-cache); larger ones log "fillPasteboard: <n> items, skipping asset pre-cache".
std::unique_ptr<QmPasteboardMimeData> qmPasteboardMimeData(
    const QList<const DocumentSchema *> &documents, const std::shared_ptr<ZEBelvoraLibrary> &library);

inline constexpr int kPasteboardPrecacheLimit = 50;
