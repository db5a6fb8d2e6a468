/*
 * Fetches an appcast over HTTP, picks the newest item that beats the running version and hands it
 * to the callbacks. A background check first passes the consent and the daily interval, a menu
 * check skips both, and the two then share one request path. The static functions build the
 * parameters, parse and compare without touching a checker's state. The consent and the time of
 * the last check are kept in QmDefaults, while m_busy lets one request run at a time.
 */
#include "QmUpdateChecker.h"

#include "SupportFormPresenter.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmTypeIdentifiers.h"
#include "foundation/QmURL.h"
#include "platform/crash/VelManager.h"
#include "uikit/ZELocalization.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace
{
const QString kSparkle = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
} // namespace

QmUpdateEnvironment QmUpdateEnvironment::current(QmDefaults &defaults, const QString &userID)
{
    QmUpdateEnvironment e;
    e.releaseID = VelManager::sharedManager().releaseID();
    e.osVersion = QSysInfo::productVersion();
    const QLocale system = QLocale::system();
    // The C and POSIX locales name no language: the request falls back to "en".
    for (const QString &language : system.uiLanguages())
        if (language != QLatin1String("C") && language != QLatin1String("POSIX"))
            e.languages.append(language);
    // Name and region stay as the system gives them; an empty region is replaced later, in
    // feedParameters(), so this struct still shows what was really known.
    e.localeName = system.name();
    if (system.territory() != QLocale::AnyTerritory)
        e.region = QLocale::territoryToCode(system.territory());
    e.model = SupportFormPresenter::hardwareModel();
    e.version = appShortVersion();
    e.build = appBuildVersion();
    e.clientID = defaults.stringValue(QStringLiteral("cid"));
    e.userID = userID;
    return e;
}

QList<QPair<QString, QString>> QmUpdateChecker::feedParameters(const QmUpdateEnvironment &e)
{
    // languages.value(0) gives an empty string for an empty list, so a system with only the C
    // locale ends up sending "en" without an extra check.
    const auto orElse = [](const QString &value, const QString &fallback) { return value.isEmpty() ? fallback : value; };
    QList<QPair<QString, QString>> parameters {
        { QStringLiteral("rn"), e.releaseID },
        { QStringLiteral("os"), e.osVersion },
        { QStringLiteral("lang"), orElse(e.languages.value(0), QStringLiteral("en")) },
        { QStringLiteral("locale"), e.localeName },
        { QStringLiteral("regio"), orElse(e.region, QStringLiteral("XX")) },
        { QStringLiteral("model"), e.model },
        { QStringLiteral("version"), orElse(e.version, QStringLiteral("0.0")) },
        { QStringLiteral("build"), orElse(e.build, QStringLiteral("0")) },
    };
    if (!e.clientID.isEmpty())
        parameters.append({ QStringLiteral("cid"), e.clientID });
    // Unlike "cid", this one is sent even when empty.
    parameters.append({ QStringLiteral("aid"), e.userID });
    return parameters;
}

QUrl QmUpdateChecker::requestURL(const QUrl &feed, const QmUpdateEnvironment &environment)
{
    QUrl url = feed;
    // Starts from the feed's own query, so parameters already in the address are kept and ours are
    // appended after them.
    QUrlQuery query(url);
    // Values are encoded here because QUrlQuery leaves a plain "+" as it is, and servers commonly
    // read that as a space: "2.4+512" has to travel as "2.4%2B512".
    for (const auto &[key, value] : feedParameters(environment))
        query.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

QList<QmAppcastItem> QmUpdateChecker::parseAppcast(const QByteArray &xml)
{
    QList<QmAppcastItem> items;
    QXmlStreamReader reader(xml);
    // Set only between an item's start and end tag, so the channel's own title and link are passed
    // over.
    std::optional<QmAppcastItem> item;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Names come without their prefix; the namespace address tells sparkle's elements from
            // plain RSS ones, whatever prefix the feed declares.
            const QStringView name = reader.name();
            if (name == QLatin1String("item")) {
                item = QmAppcastItem();
            } else if (item && name == QLatin1String("title") && reader.namespaceUri().isEmpty()) {
                item->title = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("link") && reader.namespaceUri().isEmpty()) {
                item->link = QUrl(reader.readElementText().trimmed());
            } else if (item && name == QLatin1String("releaseNotesLink") && reader.namespaceUri() == kSparkle) {
                item->link = QUrl(reader.readElementText().trimmed());
            } else if (item && name == QLatin1String("version") && reader.namespaceUri() == kSparkle) {
                item->version = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("shortVersionString") && reader.namespaceUri() == kSparkle) {
                item->shortVersion = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("enclosure")) {
                // Attributes only fill what is still empty, and a version element overwrites what
                // they set, so the element wins whichever comes first.
                const QXmlStreamAttributes attributes = reader.attributes();
                if (item->version.isEmpty())
                    item->version = attributes.value(kSparkle, QStringLiteral("version")).toString();
                if (item->shortVersion.isEmpty())
                    item->shortVersion = attributes.value(kSparkle, QStringLiteral("shortVersionString")).toString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            items.append(*item);
            item.reset();
        }
    }
    // Malformed or cut-off XML gives no items at all, not even those completed before the error.
    if (reader.hasError())
        return {};
    return items;
}

int QmUpdateChecker::compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // Runs to the longer of the two; a missing part reads as 0, so "2.4" equals "2.4.0". A part
    // that is not a whole number counts as 0 too.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = left.value(i).toLongLong();
        const qint64 y = right.value(i).toLongLong();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<QmAppcastItem> QmUpdateChecker::newerItem(
    const QList<QmAppcastItem> &items, const QString &shortVersion, const QString &build)
{
    std::optional<QmAppcastItem> best;
    // Builds decide when both are numbers, differ and ours is above 0; otherwise the short
    // versions do. With 2.4 (512) running, an item 2.4 (515) is newer, but 2.5 (510) is not, as
    // its build is lower.
    const auto newerThan = [](const QmAppcastItem &item, const QString &shortVersion, const QString &build) {
        bool numeric = false;
        const qint64 itemBuild = item.version.toLongLong(&numeric);
        bool ours = false;
        const qint64 ourBuild = build.toLongLong(&ours);
        if (numeric && ours && itemBuild != ourBuild && ourBuild > 0)
            return itemBuild > ourBuild;
        return compareVersions(item.shortVersion.isEmpty() ? item.version : item.shortVersion, shortVersion) > 0;
    };
    // An item must beat the running version and the best one so far. The feed's order does not
    // matter, and of two equal items the first stays.
    for (const QmAppcastItem &item : items)
        if (newerThan(item, shortVersion, build) && (!best || newerThan(item, best->shortVersion, best->version)))
            best = item;
    return best;
}

QmUpdateChecker::QmUpdateChecker(QmDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
}

QUrl QmUpdateChecker::feedFor(bool beta) const
{
    // A beta installation gets the beta feed even when the caller asks for the release one.
    const bool useBeta = beta || SupportFormPresenter::isBeta(m_defaults, appShortVersion());
    if (useBeta)
        return betaFeed.isEmpty() ? QUrl(qmUpdateFeedURL(QmUpdateChannel::beta, m_defaults)) : betaFeed;
    return releaseFeed.isEmpty() ? QUrl(qmUpdateFeedURL(QmUpdateChannel::release, m_defaults)) : releaseFeed;
}

bool QmUpdateChecker::automaticCheckDue(const QDateTime &now) const
{
    // An unset key has to read as "not allowed" here; checkInBackgroundIfDue() stores the answer
    // before it gets this far.
    if (!m_defaults.boolValue(QmUpdateKey::UpdateChecksAllowed))
        return false;
    // A missing or unreadable time is invalid and counts as due. With the last check at 10:00 on
    // Monday, the next is due from 10:00 on Tuesday.
    const QDateTime last = QDateTime::fromString(m_defaults.stringValue(QmUpdateKey::UpdateLastCheck), Qt::ISODate);
    // A clock set back makes the last check lie in the future: it counts as due.
    return !last.isValid() || last.secsTo(now) >= kMinimumIntervalSecs || last > now;
}

void QmUpdateChecker::checkInBackgroundIfDue()
{
    const QUrl feed = feedFor(false);
    if (feed.isEmpty())
        return; // no feed in this installation: nothing to ask or check
    // The answer is stored either way, so the question comes up once. An unset askConsent is
    // stored as a no as well, so set the callback before the first background check.
    if (!m_defaults.contains(QmUpdateKey::UpdateChecksAllowed)) {
        const bool allowed = askConsent && askConsent();
        m_defaults.setBool(QmUpdateKey::UpdateChecksAllowed, allowed);
    }
    if (!automaticCheckDue(QDateTime::currentDateTimeUtc()))
        return;
    request(feed, false);
}

void QmUpdateChecker::check(bool beta)
{
    // Neither the consent nor the interval is looked at: the user asked for this check.
    const QUrl feed = feedFor(beta);
    if (feed.isEmpty()) {
        if (showAnswer)
            showAnswer(qmLocalized(QStringLiteral("update.noFeed")));
        return;
    }
    request(feed, true);
}

void QmUpdateChecker::request(const QUrl &feed, bool userInitiated)
{
    // A call during a running request is dropped, with no answer and no checkFinished of its own.
    if (m_busy)
        return;
    m_busy = true;
    const QmUpdateEnvironment environment
        = QmUpdateEnvironment::current(m_defaults, userID ? userID() : VelManager::sharedManager().userID());
    const QUrl url = requestURL(feed, environment);
    qmLog().info(QStringLiteral("#update check for updates: %1").arg(feed.toString()));
    // Written before the reply arrives, so a failed check also counts and the next automatic one
    // waits a day. A menu check moves that time as well.
    m_defaults.setString(QmUpdateKey::UpdateLastCheck, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    QNetworkRequest get(url);
    get.setHeader(QNetworkRequest::UserAgentHeader, environment.releaseID);
    // A stalled transfer is aborted after 60 seconds and ends in finished with an error; that
    // releases m_busy, which would otherwise block later checks.
    get.setTransferTimeout(60000);
    // Redirects are followed, but not from https to http.
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkReply *reply = m_network->get(get);
    // With this as context, the handler no longer runs once the checker is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] {
        reply->deleteLater();
        // Released before the callbacks, so one of them may start another check.
        m_busy = false;
        // A reply without an HTTP status reads as 0 and takes the failure path below.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            qmLog().warning(QStringLiteral("#update check failed: %1").arg(reply->errorString()));
            if (userInitiated && showAnswer)
                showAnswer(qmLocalizedFormat(QStringLiteral("update.failed"), { reply->errorString() }));
            Q_EMIT checkFinished(false, false);
            return;
        }
        // Bounded: an appcast is a few kilobytes.
        const QList<QmAppcastItem> items = parseAppcast(reply->read(4 * 1024 * 1024));
        const std::optional<QmAppcastItem> newer = newerItem(items, appShortVersion(), appBuildVersion());
        // A newer version is announced for both kinds of check; "no update" and failures are shown
        // only to a user who asked.
        if (newer) {
            qmLog().info(QStringLiteral("#update %1 (%2) is available").arg(newer->shortVersion, newer->version));
            if (announce)
                announce(*newer, userInitiated);
        } else if (userInitiated && showAnswer) {
            showAnswer(qmLocalizedFormat(QStringLiteral("update.none"), { appShortVersion() }));
        }
        Q_EMIT checkFinished(true, newer.has_value());
    });
}
