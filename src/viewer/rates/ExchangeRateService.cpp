#include "viewer/rates/ExchangeRateService.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringConverter>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

namespace
{
struct ParsedTable {
    QHash<QString, QString> rates; // code -> rate text of its last line
    bool valid = false; // at least one line of code, tab, number
};

ParsedTable parseTable(const QString &text)
{
    ParsedTable table;
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}\\x{85}\\v\\f]"));
    for (const QString &line : text.split(lineBreak, Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 2)
            continue;
        table.rates.insert(fields[0], fields[1]);
        if (!fields[0].isEmpty() && !Decimal::fromString(fields[1]).isNaN())
            table.valid = true;
    }
    return table;
}

bool isOffline(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}
} // namespace

ExchangeRateService::ExchangeRateService(Configuration configuration)
    : m_configuration(std::move(configuration))
    , m_cache(1000)
{
}

ExchangeRateService::~ExchangeRateService()
{
    qmLog().debug(QStringLiteral("#deinit ExchangeRateService"));
}

ExchangeRateService &ExchangeRateService::shared()
{
    static ExchangeRateService *service = [] {
        Configuration c;
        c.cacheFolder = qmAppSupportFolder() + QStringLiteral("/xchange");
        auto *s = new ExchangeRateService(c);
        s->m_fromDefaults = true;
        return s;
    }();
    return *service;
}

ExchangeRateService::Configuration ExchangeRateService::configuration() const
{
    QMutexLocker locker(&m_lock);
    Configuration c = m_configuration;
    if (m_fromDefaults) {
        c.baseUrl = QmDefaults::standard().stringValue(QStringLiteral("ExchangeRateHost"));
        c.token = QmDefaults::standard().stringValue(QStringLiteral("ExchangeRateToken"));
    }
    return c;
}

bool ExchangeRateService::isConfigured() const
{
    const Configuration c = configuration();
    return !c.baseUrl.trimmed().isEmpty() && !c.token.isEmpty();
}

void ExchangeRateService::setNow(std::function<QDateTime()> now)
{
    QMutexLocker locker(&m_lock);
    m_now = std::move(now);
}

void ExchangeRateService::clearMemoryCache()
{
    QMutexLocker locker(&m_lock);
    m_cache.clear();
}

int ExchangeRateService::memoryCacheCount() const
{
    QMutexLocker locker(&m_lock);
    return int(m_cache.count());
}

QString ExchangeRateService::dayText(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
}

QString ExchangeRateService::withoutUrlQueries(const QString &text)
{
    static const QRegularExpression query(QStringLiteral("([a-zA-Z][a-zA-Z0-9+.-]*://[^\\s?#\"']*)\\?[^\\s#\"']*"));
    QString out = text;
    out.replace(query, QStringLiteral("\\1"));
    // A token quoted without its URL.
    static const QRegularExpression bare(QStringLiteral("([?&]t=)[^\\s&#\"']*"));
    out.replace(bare, QStringLiteral("\\1…"));
    return out;
}

QString ExchangeRateService::errorDescription(ExchangeRateError error, const QString &underlying)
{
    switch (error) {
    case ExchangeRateError::none:
        return {};
    case ExchangeRateError::networkError:
        return QStringLiteral("Network error: ") + underlying;
    case ExchangeRateError::invalidCurrencyCode:
        return QStringLiteral("Invalid currency code provided");
    case ExchangeRateError::parsingError:
        return QStringLiteral("Failed to parse exchange rate data");
    case ExchangeRateError::noDataAvailable:
        return QStringLiteral("No exchange rate data available");
    case ExchangeRateError::sameCurrency:
        return QStringLiteral("Source and target currencies are the same");
    case ExchangeRateError::transportError:
        return underlying;
    }
    return {};
}

std::optional<Decimal> ExchangeRateService::rateFromTable(
    const QString &text, const QString &from, const QString &to, ExchangeRateError *error)
{
    const ParsedTable table = parseTable(text);
    auto fail = [error](ExchangeRateError e) -> std::optional<Decimal> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    if (!table.valid)
        return fail(ExchangeRateError::parsingError);
    // An unlisted code is the base currency; a listed one must be a positive number (0 would divide
    // by zero, a word would silently become 1).
    auto rateOf = [&table](const QString &code) -> std::optional<Decimal> {
        const auto it = table.rates.constFind(code);
        if (it == table.rates.constEnd())
            return Decimal(1);
        const Decimal d = Decimal::fromString(*it);
        if (d.isNaN() || !(d > Decimal(0)))
            return std::nullopt;
        return d;
    };
    const std::optional<Decimal> rateFrom = rateOf(from);
    const std::optional<Decimal> rateTo = rateOf(to);
    if (!rateFrom || !rateTo)
        return fail(ExchangeRateError::parsingError);
    if (error)
        *error = ExchangeRateError::none;
    return (Decimal(1) / *rateFrom) * *rateTo;
}

std::optional<QString> ExchangeRateService::cachedRateText(const QString &day)
{
    const QDate parsed = QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
    if (!parsed.isValid())
        return std::nullopt;
    const QDateTime midnight(parsed, QTime(0, 0), Qt::UTC);
    QDateTime now;
    {
        QMutexLocker locker(&m_lock);
        if (const QString *text = m_cache.object(day); text && !text->isEmpty())
            return *text;
        now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
    }
    // Younger days may still change on the server: only older ones are read from files.
    if (midnight.secsTo(now) < kExchangeRateFileCacheAge)
        return std::nullopt;
    const QString folder = configuration().cacheFolder;
    if (folder.isEmpty())
        return std::nullopt;
    QFile file(folder + QLatin1Char('/') + day);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty() || !parseTable(text).valid)
        return std::nullopt;
    QMutexLocker locker(&m_lock);
    m_cache.insert(day, new QString(text));
    return text;
}

void ExchangeRateService::storeRateText(const QString &text, const QString &day)
{
    {
        QMutexLocker locker(&m_lock);
        m_cache.insert(day, new QString(text));
    }
    const QString folder = configuration().cacheFolder;
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    try {
        qmWriteFileAtomic(folder + QLatin1Char('/') + day, text.toUtf8());
    } catch (const std::exception &e) {
        // The memory cache still answers; the file is only a second chance.
        qmLog().warning(QStringLiteral("#exchange cannot write the rate file of %1: %2").arg(day, QString::fromUtf8(e.what())));
    }
}

std::optional<Decimal> ExchangeRateService::cachedExchangeRate(const QString &from, const QString &to, const QDateTime &date)
{
    if (from == to)
        return Decimal(1);
    const std::optional<QString> text = cachedRateText(dayText(date));
    if (!text || text->isEmpty())
        return std::nullopt;
    return rateFromTable(*text, from, to);
}

ExchangeRateResult ExchangeRateService::fetchExchangeRate(const QString &from, const QString &to, const QDateTime &date)
{
    ExchangeRateResult result;
    auto fail = [&result](ExchangeRateError error, const QString &underlying = QString()) {
        result.error = error;
        result.errorDescription = errorDescription(error, underlying);
        return result;
    };
    if (from == to)
        return fail(ExchangeRateError::sameCurrency);
    const QString day = dayText(date);
    auto success = [&](const QString &text) {
        ExchangeRateError error = ExchangeRateError::none;
        const std::optional<Decimal> rate = rateFromTable(text, from, to, &error);
        if (!rate)
            return fail(error);
        result.rate = ExchangeRate { *rate, date, from, to };
        return result;
    };
    if (const std::optional<QString> cached = cachedRateText(day))
        return success(*cached);

    const Configuration c = configuration();
    if (c.baseUrl.trimmed().isEmpty() || c.token.isEmpty())
        return fail(ExchangeRateError::networkError, QStringLiteral("no exchange-rate server is configured"));
    QString base = c.baseUrl.trimmed();
    if (!base.contains(QStringLiteral("://")))
        base.prepend(QStringLiteral("https://"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + QStringLiteral("/exchangerate"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return fail(ExchangeRateError::invalidCurrencyCode);
    url.setQuery(QStringLiteral("t=") + QString::fromLatin1(QUrl::toPercentEncoding(c.token)) + QStringLiteral("&date=") + day,
        QUrl::StrictMode);

    QNetworkAccessManager manager;
    QElapsedTimer elapsed;
    elapsed.start();
    QByteArray body;
    int status = 0;
    while (true) {
        QNetworkRequest request(url);
        request.setTransferTimeout(c.transferTimeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = manager.get(request);
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        deadline.start(std::max<qint64>(1, c.deadlineMs - elapsed.elapsed()));
        loop.exec();
        const QNetworkReply::NetworkError error = reply->error();
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        body = reply->readAll();
        const QString errorText = reply->errorString();
        reply->deleteLater();
        if (status > 0 || error == QNetworkReply::NoError)
            break;
        if (isOffline(error) && elapsed.elapsed() + c.retryIntervalMs < c.deadlineMs) {
            QThread::msleep(c.retryIntervalMs);
            continue;
        }
        return fail(ExchangeRateError::transportError, withoutUrlQueries(errorText));
    }
    if (status != 200)
        return fail(ExchangeRateError::networkError, QStringLiteral("bad server response (HTTP %1)").arg(status));
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return fail(ExchangeRateError::parsingError);
    if (text.isEmpty())
        return fail(ExchangeRateError::noDataAvailable);
    // An error page answered with 200 is no table: it must not become a day of rates 1.
    if (!parseTable(text).valid)
        return fail(ExchangeRateError::parsingError);
    storeRateText(text, day);
    return success(text);
}
