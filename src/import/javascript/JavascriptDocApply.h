#pragma once

#include <QVariantMap>

class DocumentSchema;

// Writes what a script found (the field script's "info", or an e-invoice script's result) into a document:
// "text" and "ocr" always; with skipValues false also title (setting sFeatureIdentifier), date (a day number),
// gross, tax with its rate or "taxes" pairs, iban and the currency (setting sFeatureCurrency, else the
// default currency). Values of another type are ignored. On the document's context queue; does not save.
void qmApplyFoundFeatures(const QVariantMap &info, DocumentSchema *doc, bool skipValues);
