#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class DocumentSchema;

// Applies one document JSON record (DocumentJSON.h) to one document, and loads the files its asset
// objects name. Every importer of records goes through here: JSON files, the clipboard's own
// records, MoneyMoney and GrandTotal data, the scripting import.
//
// The caller (the JSON import) finds or makes the document in its context, decides whether the
// record arrives as a duplicate (its "id" matched a document that is not deleted), calls
// qmApplyDocumentJSON and saves. The reader never saves, never stops early (except
// "onDuplicateSkip") and throws nothing; values of an unexpected type are ignored. It works on a
// copy of the record. Keys and their effects, in order:
//   duplicates only: "onDuplicateSkip" true -> nothing at all; "onDuplicateUnarchive" (unless
//   false) restores an archived document and marks it; "onDuplicateFlag" (unless false) sets
//   status code 333; "onDuplicateIncludeKeys" keeps only the listed keys (so it drops the exclude
//   list unless it names it); "onDuplicateExcludeKeys" drops the listed ones;
//   texts ("title", "via", "notes", "text" -> content, "reference" -> name); dates ("date" as a
//   day, "datePayment", "dateAdded" only when not a duplicate); flags ("isConfirmed", "isMarked",
//   "isCredit", which also clears doctype; then "doctype"); "amountsOriginal" (currency; gross,
//   cleared when absent; tax details as objects or [rate, amount] pairs, a mixed list ignored, the
//   tax set to their sum; then "tax" when present); "amounts" (exchange rate, cleared when absent;
//   the converted gross for a foreign currency); "tags" (titles); "category", "contact" (or
//   "provider"): an existing uid, else a title to find or make; "iban" unless empty or with "@";
//   "asset", "assetOriginal"; and, when not a duplicate, the busy mark is cleared.
// Amounts are exact (qmDecimalNumberFromAny) and rounded to two digits where they are stored. An
// amount given as something that is no number ("12,5", true, an object) leaves the document's
// amount as it was, and a tax-details list with such a rate or amount leaves every detail as it was
// (a user warning each; an entry without rate or amount is skipped): never no value in its place,
// which the log would carry to every device.
//
// Where asset data may come from: "data" (bytes or Base64 text) always; files and addresses only
// as the source allows (DocumentJSONSource), since clipboard data and JSON files come from anyone
// and must not pull arbitrary files of the user into a (synced) library:
//   scripting:  any readable file; http(s) addresses.
//   jsonFile:   files whose canonical path lies in the JSON file's own folder (baseURL), or a
//               library's stored asset file whose SHA-256 matches the object's "sha1" (so the
//               ciphertext of an encrypted library never becomes a document); http(s) addresses.
//   clipboard:  only files inside our own temporary folder (symbolic links resolved); no
//               addresses.
// Only file, http and https are read. http(s) goes through options.download (the import's limits);
// without one nothing is fetched. Loopback and local addresses are refused, except the library's own
// server at options.ownServerPort, whose files options.ownServerAsset answers directly.
//
// Thread: the document's context queue (a private child context on the import queue). Files and
// addresses are read synchronously there.

enum class DocumentJSONSource { jsonFile, clipboard, scripting };

struct DocumentJSONReadOptions {
    bool isDuplicate = false;
    DocumentJSONSource source = DocumentJSONSource::jsonFile;
    // The file the record came from: relative "path"s are resolved against its folder.
    std::optional<QUrl> baseURL;
    // For clipboard records: the folder whose files may be read; empty means our own temporary
    // folder of plain copies (<support>/tmp/).
    QString clipboardFolder;
    // Fetches an http(s) address (already checked not to be local); none on failure.
    std::function<std::optional<QByteArray>(const QUrl &)> download;
    // The port of this library's local server (0: none) and the bytes of one of its files by
    // document uid, current (false) or original (true).
    int ownServerPort = 0;
    std::function<std::optional<QByteArray>(const QString &uid, bool original)> ownServerAsset;
};

// Applies the record to the document (see above). Logs: "Invalid tax detail percent: ...",
// "Invalid tax detail value: ..." and "No asset data found for <name> in <object>" as warnings;
// "Error setting asset from JSON: ..." and "Error setting original asset from JSON: ..." as user
// warnings.
void qmApplyDocumentJSON(
    DocumentSchema &document, const QVariantMap &record, const DocumentJSONReadOptions &options);

// The data, file name ("unnamed" when absent) and MIME type (from "mime", else from "uti") that an
// asset object names, from its first source that yields bytes under the options' rules; none (with
// the "No asset data found" warning) when none does.
struct DocumentJSONAssetData {
    QByteArray data;
    QString name;
    std::optional<QString> mimeType;
};
std::optional<DocumentJSONAssetData> qmDocumentJSONAssetData(
    const QVariantMap &assetObject, const DocumentJSONReadOptions &options);
