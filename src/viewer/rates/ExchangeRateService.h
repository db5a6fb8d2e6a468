#pragma once

#include "foundation/Decimal.h"

#include <QCache>
#include <QDateTime>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

// The one client of the exchange-rate server: a rate table per calendar day (UTC), fetched over
// HTTPS and kept in memory (the last 1,000 days used) and, for days at least 6 days old, in one file
// per day in the support folder's "xchange" folder (written atomically).
//
// Server: GET <base>/exchangerate?t=<token>&date=<yyyy-MM-dd>; the answer is UTF-8 lines of a
// currency code, a tab and the rate against the server's base currency ("USD\t1.0856"). The base
// URL ("https://host", or any scheme and prefix) and the token are settings (QmDefaults keys
// "ExchangeRateHost" and "ExchangeRateToken"); none is built in. The token never appears in a log
// line: every logged error has its URL query removed.
//
// A body is a table only when at least one line reads code, tab, number; anything else (an error
// page answered with 200) is parsingError and is neither cached nor written. A requested code whose
// rate is not a positive number is parsingError too. Codes the table does not list count as the
// base currency (rate 1).
//
// Requests: 30 s without data ends a transfer; while the network is down the request is tried
// again until 60 s have passed since it began.
//
// Thread: every member may be called from any thread; fetchExchangeRate() blocks its caller (it
// runs its own event loop), so the application calls it on a worker. The caches are guarded.
enum class ExchangeRateError {
    none,
    networkError, // HTTP status other than 200, or no server configured
    invalidCurrencyCode, // the request URL cannot be formed
    parsingError, // not UTF-8, no rate lines, or no positive rate for a requested code
    noDataAvailable, // an empty answer
    sameCurrency,
    transportError, // the connection failed (time-out, refused, offline past the deadline)
};

struct ExchangeRate {
    Decimal rate; // amount in toCurrency = amount in fromCurrency * rate
    QDateTime date; // as asked
    QString fromCurrency;
    QString toCurrency;
};

struct ExchangeRateResult {
    std::optional<ExchangeRate> rate;
    ExchangeRateError error = ExchangeRateError::none;
    QString errorDescription; // "Network error: ...", "Failed to parse exchange rate data", ...
    bool ok() const { return rate.has_value(); }
};

class ExchangeRateService
{
public:
    struct Configuration {
        QString baseUrl; // "https://rates.example" (a bare host gets "https://")
        QString token;
        QString cacheFolder; // empty: no file cache
        int transferTimeoutMs = 30000;
        int deadlineMs = 60000;
        int retryIntervalMs = 2000;
    };

    explicit ExchangeRateService(Configuration configuration);
    ~ExchangeRateService();

    // The process-wide service: base URL and token from the standard defaults, read on each fetch;
    // files in <support folder>/xchange.
    static ExchangeRateService &shared();

    ExchangeRateResult fetchExchangeRate(const QString &from, const QString &to, const QDateTime &date);
    // From the caches only; 1 for equal codes; none when the day is not cached or the table has no
    // usable rate for the codes.
    std::optional<Decimal> cachedExchangeRate(const QString &from, const QString &to, const QDateTime &date);

    // The day text of a date: its calendar day in UTC.
    static QString dayText(const QDateTime &date);
    // The rate from a table (see above); none with *error set when the table or a rate is unusable.
    static std::optional<Decimal> rateFromTable(
        const QString &table, const QString &from, const QString &to, ExchangeRateError *error = nullptr);
    // The text with the query of every URL in it removed (for log lines).
    static QString withoutUrlQueries(const QString &text);
    static QString errorDescription(ExchangeRateError error, const QString &underlying = QString());
    // Whether a server and a token are set (without them every fetch fails at once).
    bool isConfigured() const;

    // For tests: the clock that decides a day's age, and emptying the memory cache.
    void setNow(std::function<QDateTime()> now);
    void clearMemoryCache();
    int memoryCacheCount() const;

private:
    std::optional<QString> cachedRateText(const QString &day);
    void storeRateText(const QString &text, const QString &day);
    Configuration configuration() const;

    Configuration m_configuration;
    bool m_fromDefaults = false;
    std::function<QDateTime()> m_now;
    mutable QMutex m_lock;
    QCache<QString, QString> m_cache;
};

inline constexpr qint64 kExchangeRateFileCacheAge = 518400; // 6 days in seconds
