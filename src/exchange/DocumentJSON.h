#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

// The document JSON record: the one exchange form of a single document (its fields, contact,
// category, tags, tax details and references to its two files). The clipboard, the JSON export
// and import, the scripting commands and the script engine all use it; DocumentJSONWriter.h makes
// it, DocumentJSONReader.h applies it to a document.
//
// In memory a record is a QVariantMap as QmJSON.h describes JSON values (texts, bool, qint64,
// Decimal, lists, maps; from a property list also QByteArray and QDateTime). Key order carries no
// meaning; keys are compared exactly. The writer never writes JSON null: an absent value leaves
// its key out.
//
// Values:
// - decimals are written as text, the plain digits with "." and no trailing zeros ("19.5",
//   "100"); the reader takes text or any JSON number, exactly (never through single precision);
// - dates are "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in the device's own time zone, the "Z" a literal
//   letter (peers rely on this form): a record read in the zone it was written in keeps its
//   instants. Any other text is ignored by the reader; a native date value is taken as it is.
//
// All functions here may be called from any thread.

namespace DocumentJSONKey
{
// Top level, in the writer's order.
inline const QString id = QStringLiteral("id");
inline const QString isConfirmed = QStringLiteral("isConfirmed");
inline const QString isPaid = QStringLiteral("isPaid");
inline const QString isMarked = QStringLiteral("isMarked");
inline const QString isCredit = QStringLiteral("isCredit");
inline const QString isDocument = QStringLiteral("isDocument");
inline const QString doctype = QStringLiteral("doctype");
inline const QString title = QStringLiteral("title");
inline const QString reference = QStringLiteral("reference");
inline const QString notes = QStringLiteral("notes");
inline const QString text = QStringLiteral("text");
inline const QString via = QStringLiteral("via");
inline const QString category = QStringLiteral("category");
inline const QString contact = QStringLiteral("contact");
inline const QString tags = QStringLiteral("tags");
inline const QString date = QStringLiteral("date");
inline const QString datePayment = QStringLiteral("datePayment");
inline const QString dateAdded = QStringLiteral("dateAdded");
inline const QString amounts = QStringLiteral("amounts");
inline const QString amountsOriginal = QStringLiteral("amountsOriginal");
inline const QString iban = QStringLiteral("iban");
inline const QString asset = QStringLiteral("asset");
inline const QString assetOriginal = QStringLiteral("assetOriginal");
inline const QString assetUrl = QStringLiteral("assetUrl");
inline const QString assetUrlOriginal = QStringLiteral("assetUrlOriginal");
inline const QString exportFileName = QStringLiteral("exportFileName");
// Inside "amounts" / "amountsOriginal" and the tax details.
inline const QString net = QStringLiteral("net");
inline const QString gross = QStringLiteral("gross");
inline const QString tax = QStringLiteral("tax");
inline const QString currency = QStringLiteral("currency");
inline const QString exchangeRate = QStringLiteral("exchangeRate");
inline const QString taxDetails = QStringLiteral("taxDetails");
inline const QString percent = QStringLiteral("percent");
inline const QString value = QStringLiteral("value");
// Read only: the contact when "contact" is absent.
inline const QString provider = QStringLiteral("provider");
// Asset objects.
inline const QString name = QStringLiteral("name");
inline const QString data = QStringLiteral("data");
inline const QString fileurl = QStringLiteral("fileurl");
inline const QString path = QStringLiteral("path");
inline const QString url = QStringLiteral("url");
inline const QString uti = QStringLiteral("uti");
inline const QString mime = QStringLiteral("mime");
inline const QString ext = QStringLiteral("ext");
inline const QString type = QStringLiteral("type");
inline const QString sha1 = QStringLiteral("sha1"); // holds a SHA-256 in the asset hash form
inline const QString size = QStringLiteral("size");
// Read only, and only for a record that arrives as a duplicate.
inline const QString onDuplicateSkip = QStringLiteral("onDuplicateSkip");
inline const QString onDuplicateUnarchive = QStringLiteral("onDuplicateUnarchive");
inline const QString onDuplicateFlag = QStringLiteral("onDuplicateFlag");
inline const QString onDuplicateIncludeKeys = QStringLiteral("onDuplicateIncludeKeys");
inline const QString onDuplicateExcludeKeys = QStringLiteral("onDuplicateExcludeKeys");
} // namespace DocumentJSONKey

// The status code that marks a document as a duplicate (also set by the import's own check).
inline constexpr int kDocumentDuplicateStatusCode = 333;

// The record's date text of a moment (local wall-clock time, literal "Z"); empty for invalid.
QString documentJSONDateString(const QDateTime &date);
// A date value as it is; a text in exactly the record's pattern, read as local time; anything
// else gives an invalid QDateTime.
QDateTime dateFromJSONValue(const QVariant &value);
// The local day of dateFromJSONValue(value); invalid where that is invalid.
QDate dayFromJSONValue(const QVariant &value);
