#include "platform/curl/QmHttpFetch.h"

#include "LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace
{
using Outcome = QmHttpFetchResult::Outcome;
using Answer = LoopbackHttpServer::Answer;

QmHttpFetchOptions ownServer(const LoopbackHttpServer &server)
{
    QmHttpFetchOptions o;
    o.allowedLoopbackPorts = { server.port() };
    return o;
}
} // namespace

TEST(QmHttpFetch, AnswersRedirectsAndSchemes)
{
    LoopbackHttpServer server;
    server.answer("/doc.pdf", Answer::content(200, "application/pdf", "%PDF-1.4 body"));
    server.answer("/missing", Answer::content(404, "text/html", "gone"));
    for (int i = 1; i <= 6; ++i)
        server.answer(QString("/r%1").arg(i), Answer::redirect(server.url(i == 6 ? "/doc.pdf" : QString("/r%1").arg(i + 1))));
    server.answer("/toFile", Answer::redirect("file:///etc/hosts"));
    server.answer("/toFtp", Answer::redirect("ftp://example.org/a.pdf"));
    struct Case {
        QString url;
        Outcome outcome;
        QByteArray data;
    } cases[] = {
        { server.url("/doc.pdf"), Outcome::ok, "%PDF-1.4 body" },
        { server.url("/missing"), Outcome::httpError, {} },
        { server.url("/r2"), Outcome::ok, "%PDF-1.4 body" }, // five redirects
        { server.url("/r1"), Outcome::tooManyRedirects, {} }, // six
        { server.url("/toFile"), Outcome::refusedScheme, {} },
        { server.url("/toFtp"), Outcome::refusedScheme, {} },
        { "file:///etc/hosts", Outcome::refusedScheme, {} },
        { "ftp://127.0.0.1/a.pdf", Outcome::refusedScheme, {} },
    };
    for (const Case &c : cases) {
        const QmHttpFetchResult r = qmHttpFetch(QUrl(c.url), ownServer(server));
        EXPECT_EQ(r.outcome, c.outcome) << c.url.toStdString() << " " << r.errorString.toStdString();
        EXPECT_EQ(r.data, c.data) << c.url.toStdString();
    }
    const QmHttpFetchResult pdf = qmHttpFetch(QUrl(server.url("/r3")), ownServer(server));
    EXPECT_EQ(pdf.finalUrl, QUrl(server.url("/doc.pdf")));
    EXPECT_EQ(pdf.contentType, "application/pdf");
    EXPECT_EQ(pdf.httpStatus, 200);
}

TEST(QmHttpFetch, ThisComputerIsReachedOnlyOnTheAllowedPorts)
{
    LoopbackHttpServer server;
    const QString port = QString::number(server.port());
    server.answer("/a", Answer::content(200, "application/pdf", "%PDF-"));
    server.answer("/hop", Answer::redirect("http://localhost:" + port + "/a"));
    for (const QString host : { "127.0.0.1", "localhost", "LOCALHOST", "printer.localhost", "127.1", "2130706433",
             "[::1]", "[::ffff:127.0.0.1]", "0.0.0.0" }) {
        const QmHttpFetchResult r = qmHttpFetch(QUrl("http://" + host + ":" + port + "/a"));
        EXPECT_EQ(r.outcome, Outcome::refusedAddress) << host.toStdString() << " " << r.errorString.toStdString();
    }
    EXPECT_EQ(server.hits("/a"), 0);
    // Allowed for the first hop only: the redirect goes to this computer on the same port by name,
    // which the caller allowed, so it is followed; another port is not.
    EXPECT_TRUE(qmHttpFetch(QUrl(server.url("/hop")), ownServer(server)).isOk());
    server.answer("/elsewhere", Answer::redirect(QString("http://127.0.0.1:%1/a").arg(server.port() == 1 ? 2 : 1)));
    EXPECT_EQ(qmHttpFetch(QUrl(server.url("/elsewhere")), ownServer(server)).outcome, Outcome::refusedAddress);

    struct Address {
        const char *text;
        bool local;
    } addresses[] = { { "127.0.0.1", true }, { "127.255.0.9", true }, { "::1", true }, { "[::1]", true },
        { "0.0.0.0", true }, { "::", true }, { "::ffff:127.0.0.1", true }, { "10.0.0.1", false },
        { "192.168.1.1", false }, { "2001:db8::1", false }, { "example.org", false }, { "", false } };
    for (const Address &a : addresses)
        EXPECT_EQ(qmIsLoopbackAddress(QString::fromLatin1(a.text)), a.local) << a.text;
}

TEST(QmHttpFetch, SizeTimeAndProgressBounds)
{
    LoopbackHttpServer server;
    server.answer("/exact", Answer::generated(1000));
    server.answer("/over", Answer::generated(1001));
    server.answer("/overUnsized", Answer::generated(1001, false));
    server.answer("/big", Answer::generated(4 * 1024 * 1024));
    server.answer("/stall", Answer::stalled());
    QmHttpFetchOptions small = ownServer(server);
    small.maxBytes = 1000;
    EXPECT_EQ(qmHttpFetch(QUrl(server.url("/exact")), small).data.size(), 1000);
    EXPECT_EQ(qmHttpFetch(QUrl(server.url("/over")), small).outcome, Outcome::tooLarge);
    EXPECT_EQ(qmHttpFetch(QUrl(server.url("/overUnsized")), small).outcome, Outcome::tooLarge);

    QmHttpFetchOptions quick = ownServer(server);
    quick.totalTimeoutMs = 300;
    const QmHttpFetchResult stalled = qmHttpFetch(QUrl(server.url("/stall")), quick);
    EXPECT_EQ(stalled.outcome, Outcome::timedOut) << stalled.errorString.toStdString();

    QmHttpFetchOptions watched = ownServer(server);
    qint64 seen = 0;
    watched.progress = [&](qint64 received, qint64) {
        seen = std::max(seen, received);
        return received < 1024 * 1024;
    };
    const QmHttpFetchResult stopped = qmHttpFetch(QUrl(server.url("/big")), watched);
    EXPECT_EQ(stopped.outcome, Outcome::cancelled);
    EXPECT_GE(seen, 1024 * 1024);
    EXPECT_TRUE(stopped.data.isEmpty());
}

// Every way of writing this computer or the link-local block that resolvers accept: a document record
// naming any of them fetches nothing (the server here counts what reaches it). Names that resolve there
// where the system knows them are refused as well, or not found.
TEST(QmHttpFetch, NoFormOfThisComputerOrTheLinkLocalBlockIsFetched)
{
    LoopbackHttpServer server;
    server.answer("/secret", Answer::content(200, "application/pdf", "%PDF-secret"));
    const QString port = QString::number(server.port());
    const struct {
        const char *host;
        bool name;
    } hosts[] = {
        {"127.0.0.2", false}, {"127.1", false}, {"0x7f.1", false}, {"0x7f000001", false}, {"0177.0.0.1", false},
        {"0177.1", false}, {"017700000001", false}, {"2130706433", false}, {"127.000.000.001", false},
        {"[::ffff:127.0.0.1]", false}, {"[::ffff:7f00:1]", false}, {"[0:0:0:0:0:ffff:127.0.0.1]", false},
        {"[::1]", false}, {"[0:0:0:0:0:0:0:1]", false}, {"0", false}, {"0.0.0.0", false}, {"[::]", false},
        {"169.254.169.254", false}, {"169.254.0.1", false}, {"2852039166", false}, {"0xa9.0xfe.0xa9.0xfe", false},
        {"[::ffff:169.254.169.254]", false}, {"[fe80::1]", false}, {"localhost", true}, {"printer.localhost", true},
        {"localhost.", true}, {"ip6-localhost", true},
    };
    for (const auto &h : hosts) {
        const QmHttpFetchResult r = qmHttpFetch(QUrl(QStringLiteral("http://%1:%2/secret").arg(QLatin1String(h.host), port)));
        if (h.name && r.outcome == Outcome::failed)
            continue; // not a name this system resolves
        EXPECT_EQ(r.outcome, Outcome::refusedAddress) << h.host << " " << r.errorString.toStdString();
    }
    EXPECT_EQ(server.hits("/secret"), 0);
    for (const char *address : { "169.254.169.254", "fe80::1", "::ffff:169.254.1.1", "0.1.2.3" })
        EXPECT_TRUE(qmIsLoopbackAddress(QString::fromLatin1(address))) << address;
}
