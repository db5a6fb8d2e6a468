#pragma once

// The figures of a German VAT advance return ("UStVA") for the documents on the dashboard, and the
// figures file ("*.steuerimport", an XML property list) that an outside tax-return application
// imports. Income documents are those with the credit flag.
//
// Every amount is in the library currency: each document's net, tax and tax by rate are converted
// with its own exchange rate before they are summed (a sum of converted nets less unconverted tax
// nets would mix currencies). A document in another currency without a rate cannot be converted:
// the figures are refused and those documents named.
//
// Plain functions; any thread (vatInput: the record's context thread).

#include "foundation/Decimal.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class DocumentSchema;

struct VatDocument {
    QString name; // for messages: the title or reference, else the uid
    bool credit = false;
    QDate date; // the significant date
    Decimal net; // converted
    Decimal tax; // converted
    QMap<QString, Decimal> taxByRate; // rate text ("19", "7") -> converted tax
};

// A document as the return sees it; none when it is in another currency without an exchange rate.
std::optional<VatDocument> vatInput(const DocumentSchema &document);

struct VatPeriod {
    QString year; // of the latest date
    QString code; // "1".."12" for one month, "41".."44" for one quarter, "" otherwise
};
// None without dates.
std::optional<VatPeriod> vatPeriod(const std::vector<QDate> &dates);

// The form fields "81", "86", "35", "36", "66" (present as the rules say).
QMap<QString, QString> vatFigures(const std::vector<VatDocument> &documents);

// The figures file's property list.
QByteArray vatPropertyList(const VatPeriod &period, const QMap<QString, QString> &figures);

struct VatReturnResult {
    bool ok = false;
    QString path; // the written file
    QString error; // for the user: which documents lack a rate, or the failed write
    QStringList unconvertible;
};
// Builds the figures of the documents and writes the file into folder (atomically, named by a new
// uuid). Without documents or dates: not ok, empty error (nothing to do).
VatReturnResult writeVatReturn(const QList<DocumentSchema *> &documents, const QString &folder);
