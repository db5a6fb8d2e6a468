#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <optional>

class DocumentSchema;
class SettingsSchema;

// The native side of the e-invoice script ("dump01", context "js-einvoice") and the field script ("dump02",
// context "js-features") for the import. Both block the calling thread until the script answered (at most
// the engine's time-out); call them off the GUI thread. The scripts keep no state, so their engines are
// reused between calls.

// Reads an embedded (PDF) or plain (XML) e-invoice and writes its fields into the document (on the
// document's context queue). True when an e-invoice was read.
bool qmParseEInvoice(const QByteArray &data, bool isPdf, DocumentSchema *doc, bool skipValues);

// Renders an XML e-invoice as a readable PDF in the user's language (with the SHA-256 of the XML as its
// fingerprint) and writes its fields into the document (on the document's context queue). Nothing for
// XML that is no e-invoice the script reads; the document is then left alone.
std::optional<QByteArray> qmPdfFromXmlEInvoice(const QByteArray &xml, DocumentSchema *doc, bool skipValues);

// False when a PDF has no embedded files at all (so no embedded e-invoice): no script needs to read it.
bool qmMayHoldEmbeddedInvoice(const QByteArray &pdf);
// The same for a PDF file no one writes meanwhile, by its embedded files only: a large file is not
// searched byte by byte.
bool qmFileMayHoldEmbeddedInvoice(const QString &path);

// The language code the rendered e-invoices use: the current locale's, "en" when it has none.
QString qmEInvoiceLanguage();

// The configuration handed to the field script, from the shared settings record (none: defaults).
// `ocr`: the text is recognised from pictures, so its currency signs are weak.
QVariantMap qmFeaturesConfig(SettingsSchema *settings, const QString &currency, bool ocr = false);

// The "info" of the field script for the first pages of a PDF, its "text" always the PDF's own text.
// Nothing for empty bytes, a PDF without readable text, or a failed script.
std::optional<QVariantMap> qmParseFeaturesForImport(const QByteArray &data, const QVariantMap &config);
// The same for a PDF file no one writes meanwhile, read through its map (a large file's private copy).
std::optional<QVariantMap> qmParseFeaturesForImportFile(const QString &path, const QVariantMap &config);
