#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

// One blocking download over HTTP(S), for content that strangers may point us to: only http and
// https (redirects too), bounded in time, size and redirects, and never to this machine (a
// loopback, unspecified or link-local address, checked on every connection, after name resolution) except to
// the ports the caller names (the library's own server).
//
// Thread: any thread but the GUI thread; each call has its own handle.
struct QmHttpFetchOptions {
    static constexpr qint64 defaultMaxBytes = qint64(200) * 1024 * 1024;
    qint64 maxBytes = defaultMaxBytes;
    int maxRedirects = 5;
    int connectTimeoutMs = 15000;
    int totalTimeoutMs = 120000;
    QList<int> allowedLoopbackPorts;
    // Called now and then with the bytes received and expected (0 when unknown); false stops the
    // download (it then ends cancelled).
    std::function<bool(qint64 received, qint64 expected)> progress;
};

struct QmHttpFetchResult {
    enum Outcome { ok, failed, httpError, tooLarge, timedOut, refusedAddress, refusedScheme, tooManyRedirects, cancelled };
    Outcome outcome = failed;
    QByteArray data;
    int httpStatus = 0;
    QString contentType; // of the last answer, as sent (may carry parameters)
    QUrl finalUrl; // after redirects
    QString errorString; // for the log; empty on success
    bool isOk() const { return outcome == ok; }
};

QmHttpFetchResult qmHttpFetch(const QUrl &url, const QmHttpFetchOptions &options = {});

// True for addresses of this machine and of the link-local block: 127.0.0.0/8, 0.0.0.0/8, ::1, ::,
// 169.254.0.0/16, fe80::/10, and IPv4-mapped forms.
bool qmIsLoopbackAddress(const QString &address);
