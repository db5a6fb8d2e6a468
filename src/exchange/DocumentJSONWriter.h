#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class BaseSchema;
class DocumentSchema;
class ZEBelvoraLibrary;

// Writes the document JSON record (DocumentJSON.h) of one document. One body, two ways of naming
// the document's two files:
// - the plain record (JSON export, scripting export, script engine): with a library, each asset
//   object carries "url", the library's local HTTP server address of the file with its per-run
//   token (ZEBelvoraLibrary::webserverAssetUrl, "original=true" for the original; no "url" while
//   the server cannot run), and, in an
//   unencrypted library only, "fileurl" and "path" of the stored file (in an encrypted one those
//   would name ciphertext). Without a library the record has no asset objects (still "assetUrl").
//   Asking for the port starts the library's server on first use.
// - the pasteboard record (clipboard and drags): needs no library and no server; "url" and
//   "fileurl" are the given local file URL, "path" its path; without one those keys are absent.
// Both have "ext", "uti", "type", "sha1" and "size" from the asset URL when it parses, and leave
// out every absent value (never null). A document without uid gets a fresh record uid as "id",
// another one on every call (nothing is stored).
//
// Thread: the document's context queue (reads the document and its related records). Throws
// nothing.

QVariantMap qmDocumentJSONRecord(const DocumentSchema &document, ZEBelvoraLibrary *library);
QVariantMap qmDocumentJSONPasteboardRecord(const DocumentSchema &document,
    const std::optional<QUrl> &localAssetUrl, const std::optional<QUrl> &localAssetOriginalUrl);

// The relation object of a category, contact or tag: {"id": uid, "title": title}; a missing value
// is JSON null here (the scripting export returns these maps as they are); inside a document record
// the nulls are dropped.
QVariantMap qmRelationJSONObject(const BaseSchema &record);
