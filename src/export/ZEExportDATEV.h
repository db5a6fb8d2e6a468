#pragma once

#include "foundation/Decimal.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DocumentSchema;

// The DATEV archive of an export: a ZIP with "document.xml" (the list of documents) and, per
// document, its PDF and a ledger XML file with its booking lines, built from the two templates
// in the resources (":/export/DATEV-Docs-Template.xml", ":/export/DATEV-Ledger-Template.xml").
//
// Numbers are written with "." and no grouping, dates in the Gregorian calendar with fixed
// patterns, whatever the user's locale and calendar. GUI thread (it reads main-context records).
class ZEExportDATEV
{
public:
    struct Line {
        Decimal amount; // gross of the line
        std::optional<Decimal> rate; // percent; none for the remainder line
        friend bool operator==(const Line &, const Line &) = default;
    };
    struct Result {
        QStringList skipped; // uids without gross, date or PDF (only logged)
        QStringList failed; // uids whose PDF or ledger file could not be written: left out
        QString problem; // user-facing reason when the archive itself failed or documents were left out
    };

    // Writes the archive at `path` (a temporary name beside it until complete). A document goes in
    // only with a non-zero gross, a date and a stored PDF. `now` gives the export time (the
    // program's clock unless a test sets it).
    static Result exportDATEVForPositions(const QList<DocumentSchema *> &documents, const QString &path,
        const std::function<QDateTime()> &now = {});

    // The booking lines of a gross amount with its tax details (rate, tax amount): one line per
    // detail with rate and amount not zero, of amount x (100 + rate) / rate rounded to cents; a
    // line that comes within 5 cents of the remaining amount, or exceeds it, or whose tax is the
    // remaining amount's tax at its rate rounded to cents, takes the whole rest.
    // Magnitudes are compared, in exact decimals, so credit notes split like invoices. A non-zero
    // rest gives a last line without rate. No line of 0.
    static QList<Line> ledgerLines(
        const Decimal &gross, const QList<std::pair<Decimal, Decimal>> &taxDetails);

    // The first run of up to 12 of the characters DATEV allows in an invoice id ("A-Z a-z 0-9 $ & %
    // * + - /") in the reference, else the title, else the uid; empty when the text has none.
    static QString invoiceId(const QString &reference, const QString &title, const QString &uid);

    static QString webDomain() { return QStringLiteral("belvora.app"); }
};
