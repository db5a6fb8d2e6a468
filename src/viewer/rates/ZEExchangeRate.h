#pragma once

#include "foundation/Decimal.h"

#include <QDateTime>
#include <QString>

class DocumentSchema;
class ExchangeRateService;

// Keeps a foreign-currency document's `exchangeRate`, `exchangeRateDate` and `amount` (gross in the
// library's default currency, rounded to 2 digits half away from zero) up to date, when the
// library's `sExchangeRate` is on. The rate is that of the document's date (today when it has
// none), through the exchange-rate service.
//
// Thread: updateExchangeRateFromCache() runs where the document's context may be used (the import
// calls it in its private context). asyncUpdateExchangeRateForDocument() is called on the
// document's context thread, returns at once, fetches on a worker and writes back on the context's
// thread. A fetch whose answer arrives when the document's currency, the default currency or its
// date have changed, or when the document is locked, is dropped: the newer request writes.
class ZEExchangeRate
{
public:
    explicit ZEExchangeRate(ExchangeRateService &service);
    static ZEExchangeRate &shared();

    // False only when a rate is needed and no cached table of the day exists. Does not save.
    bool updateExchangeRateFromCache(DocumentSchema *doc);
    void asyncUpdateExchangeRateForDocument(DocumentSchema *doc);

    // Writes rate, date and amount (gross × rate); the log line starts with `prefix`.
    static void writeResult(DocumentSchema *doc, const Decimal &rate, const QDateTime &date, const QString &prefix);
    // The date whose rate a document gets: its date, else the start of today (local time).
    static QDateTime rateDate(const DocumentSchema *doc);

    // Runs when an asynchronous update ended (written, dropped or failed), on the context's thread;
    // for tests.
    void setFinishedHook(std::function<void(const QString &uid, bool written)> hook) { m_finished = std::move(hook); }

private:
    ExchangeRateService &m_service;
    std::function<void(const QString &, bool)> m_finished;
};
