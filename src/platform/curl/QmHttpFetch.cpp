/*
 * Downloads one http or https address into memory with libcurl, blocking the caller, within limits
 * on size, time and redirects. qmHttpFetch() follows redirects itself, so every hop passes the
 * same scheme and host checks. While a hop runs, libcurl calls writeData(), progressOf() and
 * openSocket(); each can stop the transfer and notes the reason in the hop's Transfer, which is
 * read before libcurl's own result code. Addresses of this machine are refused by name before the
 * transfer and by resolved address when a socket is opened, unless their port is allowed.
 */
#include "platform/curl/QmHttpFetch.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

namespace
{
// Global setup must happen once, and fetches may start on several threads together; call_once
// makes the others wait until it is done.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// This machine, and the link-local block, where the cloud metadata services and the devices of the
// local link answer.
bool isLocalV4(quint32 a)
{
    return (a >> 24) == 127 || (a >> 24) == 0 || (a >> 16) == 0xa9fe;
}

bool isLocalV6(const in6_addr &a)
{
    static const in6_addr any = IN6ADDR_ANY_INIT;
    if (IN6_IS_ADDR_LOOPBACK(&a) || std::memcmp(&a, &any, sizeof a) == 0 || IN6_IS_ADDR_LINKLOCAL(&a))
        return true;
    // An IPv4 address can come wrapped in IPv6, as in ::ffff:127.0.0.1. Its last four bytes are
    // judged by the IPv4 rule, or the wrapping would hide a local address.
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        quint32 v4;
        std::memcpy(&v4, a.s6_addr + 12, 4);
        return isLocalV4(ntohl(v4));
    }
    return false;
}

// Judges only the text of the host, without a lookup. Other names pass here and are judged by
// their resolved address in openSocket().
bool isLoopbackHostName(const QString &host)
{
    const QString h = host.toLower();
    if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost")))
        return true;
    return qmIsLoopbackAddress(h);
}

// The state of one hop, shared with the callbacks. The flags record why a callback stopped the
// transfer, which libcurl's result code alone does not tell.
struct Transfer {
    const QmHttpFetchOptions *options = nullptr;
    QByteArray data;
    bool tooLarge = false;
    bool refusedAddress = false;
    bool cancelled = false;
};

size_t writeData(char *ptr, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const qint64 n = qint64(size * count);
    // Checked before appending, so data never grows beyond maxBytes. With a limit of 1000 and 900
    // bytes held, a block of 100 fits and one of 101 ends the transfer.
    if (t->data.size() + n > t->options->maxBytes) {
        t->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    t->data.append(ptr, qsizetype(n));
    return size_t(n);
}

// A result other than 0 makes libcurl abort. The caller's function gets the bytes received first
// and the expected total second; the total is 0 while the size is unknown.
int progressOf(void *user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    if (t->options->progress && !t->options->progress(qint64(received), qint64(expected))) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// Every connection, redirects included, is checked on its resolved address, so a name that
// resolves to this machine is refused as well as a literal one.
curl_socket_t openSocket(void *user, curlsocktype, struct curl_sockaddr *address)
{
    auto *t = static_cast<Transfer *>(user);
    int port = 0;
    bool local = false;
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address->addr);
        local = isLocalV4(ntohl(in->sin_addr.s_addr));
        port = ntohs(in->sin_port);
    } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address->addr);
        local = isLocalV6(in6->sin6_addr);
        port = ntohs(in6->sin6_port);
    } else {
        // An address that is neither IPv4 nor IPv6 cannot be judged, so it is refused.
        t->refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    // One refused address refuses the whole fetch, even if another address of the same name would
    // connect, because qmHttpFetch() looks at this flag before the result code.
    if (local && !t->options->allowedLoopbackPorts.contains(port)) {
        t->refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

bool isHttpScheme(const QUrl &url)
{
    const QString s = url.scheme().toLower();
    return s == QLatin1String("http") || s == QLatin1String("https");
}

int portOf(const QUrl &url)
{
    // Without an explicit port the scheme decides, so the list of allowed ports can be compared
    // with the port really used.
    return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

QmHttpFetchResult fail(QmHttpFetchResult::Outcome outcome, const QString &text, const QUrl &url)
{
    QmHttpFetchResult r;
    r.outcome = outcome;
    r.errorString = text;
    r.finalUrl = url;
    return r;
}
} // namespace

// Despite the name, it also answers true for link-local and unspecified addresses. Only literal
// addresses count: a host name parses as neither family and gives false.
bool qmIsLoopbackAddress(const QString &address)
{
    QString text = address;
    // Accepts the bracketed form used in URLs: "[::1]" is read as "::1".
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    const QByteArray latin = text.toLatin1();
    in_addr v4 {};
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1)
        return isLocalV4(ntohl(v4.s_addr));
    in6_addr v6 {};
    if (inet_pton(AF_INET6, latin.constData(), &v6) == 1)
        return isLocalV6(v6);
    return false;
}

// One handle serves all hops and the guard frees it on every return. finalUrl names the hop at
// which the fetch ended, for failures as well.
QmHttpFetchResult qmHttpFetch(const QUrl &start, const QmHttpFetchOptions &options)
{
    initCurlOnce();
    CURL *curl = curl_easy_init();
    if (!curl)
        return fail(QmHttpFetchResult::failed, QStringLiteral("cannot start a download"), start);
    const auto cleanup = qScopeGuard([curl] { curl_easy_cleanup(curl); });

    QElapsedTimer clock;
    clock.start();
    QUrl url = start;
    for (int hop = 0;; ++hop) {
        if (!url.isValid() || !isHttpScheme(url))
            return fail(QmHttpFetchResult::refusedScheme,
                QStringLiteral("only http and https addresses are loaded: ") + url.toDisplayString(), url);
        // A proxy resolves names itself: a loopback name is refused here already.
        if (isLoopbackHostName(url.host()) && !options.allowedLoopbackPorts.contains(portOf(url)))
            return fail(QmHttpFetchResult::refusedAddress,
                QStringLiteral("addresses of this computer are not loaded: ") + url.toDisplayString(), url);
        // The total time covers all hops together. With 30000 ms allowed and 12000 ms used, the
        // next hop gets 18000 ms.
        const qint64 remaining = qint64(options.totalTimeoutMs) - clock.elapsed();
        // Must come before the options below: libcurl takes a timeout of 0 as no limit.
        if (remaining <= 0)
            return fail(QmHttpFetchResult::timedOut, QStringLiteral("the download took too long"), url);

        Transfer t;
        t.options = &options;
        const QByteArray encoded = url.toEncoded();
        curl_easy_setopt(curl, CURLOPT_URL, encoded.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are left to the loop. If libcurl followed them, the checks at its top would
        // not see the new address.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for timeouts, which does not go together with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::min<qint64>(options.connectTimeoutMs, remaining)));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(remaining));
        // Stops early when the server announces a size that is too large; writeData() covers
        // answers that announce none.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        // Progress is off by default, and progressOf() would then not be called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressOf);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Belvora");
        // This computer is never reached through a proxy: the address check above must hold.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        const CURLcode code = curl_easy_perform(curl);

        // These flags come before the result code, because a stop by a callback shows up there
        // only as a general abort, connection or write error.
        if (t.cancelled)
            return fail(QmHttpFetchResult::cancelled, QStringLiteral("the download was stopped"), url);
        if (t.refusedAddress)
            return fail(QmHttpFetchResult::refusedAddress,
                QStringLiteral("addresses of this computer are not loaded: ") + url.toDisplayString(), url);
        if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            return fail(QmHttpFetchResult::tooLarge, QStringLiteral("the download is larger than allowed"), url);
        if (code == CURLE_OPERATION_TIMEDOUT)
            return fail(QmHttpFetchResult::timedOut, QStringLiteral("the download took too long"), url);
        if (code != CURLE_OK)
            return fail(QmHttpFetchResult::failed, QString::fromUtf8(curl_easy_strerror(code)), url);

        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400) {
            char *location = nullptr;
            // libcurl has already resolved a relative location against the current address. The
            // text belongs to the handle, so it is copied into url before the next transfer.
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            if (location && *location) {
                // With maxRedirects 3, hops 0 to 2 may redirect and a redirect at hop 3 fails, so
                // at most four requests are made.
                if (hop >= options.maxRedirects)
                    return fail(QmHttpFetchResult::tooManyRedirects, QStringLiteral("too many redirects"), url);
                url = QUrl::fromEncoded(QByteArray(location));
                continue;
            }
        }
        QmHttpFetchResult r;
        r.httpStatus = int(status);
        r.finalUrl = url;
        char *type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        if (type)
            r.contentType = QString::fromLatin1(type);
        // A 3xx answer without a location, such as 304, ends up here too. The status and content
        // type are returned, but the body is not.
        if (status < 200 || status >= 300) {
            r.outcome = QmHttpFetchResult::httpError;
            r.errorString = QStringLiteral("the server answered %1").arg(status);
            return r;
        }
        r.outcome = QmHttpFetchResult::ok;
        r.data = std::move(t.data);
        return r;
    }
}
