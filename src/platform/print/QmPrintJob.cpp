/*
 * Hands a PDF to CUPS and lists the destinations it knows. A print call settles the destination
 * first, then turns the options into a CUPS option list, queues the file and returns either a job
 * id or an error text. Both functions fetch the destination list anew on each call and free it
 * before returning.
 */
#include "platform/print/QmPrintJob.h"

#include <QFile>

#include <cups/cups.h>

QmPrintResult qmPrintPdfFile(
    const QString &destination, const QString &path, const QString &title, const QmPrintOptions &options)
{
    QmPrintResult result;
    QByteArray name = destination.toUtf8();
    if (name.isEmpty()) {
        cups_dest_t *dests = nullptr;
        const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        // A null name asks for the default destination. Its name is copied because fallback points
        // into dests, which is freed next.
        if (cups_dest_t *fallback = cupsGetDest(nullptr, nullptr, count, dests))
            name = QByteArray(fallback->name);
        cupsFreeDests(count, dests);
        if (name.isEmpty()) {
            result.noPrinter = true;
            result.error = QStringLiteral("no printer");
            return result;
        }
    }
    int count = 0;
    cups_option_t *cupsOptions = nullptr;
    for (const auto &[key, value] : options.extra)
        if (!key.isEmpty())
            count = cupsAddOption(key.constData(), value.constData(), count, &cupsOptions);
    // A count of zero or less is sent as 1. cupsAddOption may reallocate the array and returns the
    // new length, so count and cupsOptions must be carried through each call.
    count = cupsAddOption(
        "copies", QByteArray::number(qMax(1, options.copies)).constData(), count, &cupsOptions);
    if (options.copies > 1)
        count = cupsAddOption("collate", options.collate ? "true" : "false", count, &cupsOptions);
    if (options.fitToPage)
        count = cupsAddOption("fit-to-page", "true", count, &cupsOptions);
    if (options.duplex)
        count = cupsAddOption(
            "sides", options.shortEdge ? "two-sided-short-edge" : "two-sided-long-edge", count, &cupsOptions);
    if (!options.pageRanges.isEmpty())
        count = cupsAddOption("page-ranges", options.pageRanges.toUtf8().constData(), count, &cupsOptions);
    if (options.reverse)
        count = cupsAddOption("outputorder", "reverse", count, &cupsOptions);
    const int job = cupsPrintFile(name.constData(), QFile::encodeName(path).constData(),
        title.toUtf8().constData(), count, cupsOptions);
    cupsFreeOptions(count, cupsOptions);
    // CUPS job ids start at 1; 0 means that nothing was queued.
    if (job <= 0) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        return result;
    }
    result.ok = true;
    result.jobId = job;
    return result;
}

QStringList qmPrintDestinations()
{
    QStringList names;
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::fromUtf8(dests[i].name);
        if (dests[i].is_default)
            names.prepend(n);
        else
            names.append(n);
    }
    cupsFreeDests(count, dests);
    return names;
}
