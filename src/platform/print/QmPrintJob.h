#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Printing a PDF file through CUPS as it stands (vector output; the printer's filters rasterise).
// Any thread; each call is one request to the scheduler and returns when it has queued the job.
struct QmPrintResult {
    bool ok = false;
    int jobId = 0;
    QString error; // CUPS's reason when !ok (untranslated)
    bool noPrinter = false; // !ok because no destination was named and none is the default
};

struct QmPrintOptions {
    int copies = 1;
    bool collate = true; // with several copies: whole copies one after the other
    bool fitToPage = false; // "down to fit": pages larger than the paper are scaled down
    bool duplex = false; // two-sided, long edge unless shortEdge
    bool shortEdge = false;
    QString pageRanges; // e.g. "1-3,5"; empty: every page
    bool reverse = false; // last page first
    // Further scheduler options (name, value), given first: the fields above replace the same names.
    QList<std::pair<QByteArray, QByteArray>> extra;
};

// Queues the file on the named destination (empty: the default destination).
[[nodiscard]] QmPrintResult qmPrintPdfFile(const QString &destination, const QString &path,
    const QString &title, const QmPrintOptions &options = {});

// The destinations CUPS knows, the default one first; empty without a scheduler.
QStringList qmPrintDestinations();
