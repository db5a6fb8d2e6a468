#pragma once

// A notify-only update check: the program is installed and updated by apt, so nothing is
// downloaded or run here. The appcast of the release or beta feed (deployment settings, see
// qmUpdateFeedURL; no feed: no check) is read and a newer version is announced with its link.
//
// Automatic checks need the user's consent (asked once, and only when a feed is set up) and run
// at most once a day; a check from the menu asks the feed at once and shows the answer.
// Each request carries the parameters of feedParameters() and the release id as user agent.
//
// Thread: GUI thread.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QmDefaults;
class QNetworkAccessManager;

namespace QmUpdateKey
{
// Unset: not asked yet; false: the user said no; true: daily checks.
inline const QString UpdateChecksAllowed = QStringLiteral("UpdateChecksAllowed");
inline const QString UpdateLastCheck = QStringLiteral("UpdateLastCheck");
} // namespace QmUpdateKey

// What the parameters are made of (the running system, or a test's values).
struct QmUpdateEnvironment {
    QString releaseID; // "app.belvora.Belvora@<version>+<build>"
    QString osVersion;
    QStringList languages; // preferred, first wins; none: "en"
    QString localeName; // "de_DE"
    QString region; // "DE"; empty: "XX"
    QString model; // DMI vendor and product
    QString version; // empty: "0.0"
    QString build; // empty: "0"
    QString clientID; // empty: no "cid"
    QString userID;
    static QmUpdateEnvironment current(QmDefaults &defaults, const QString &userID);
};

// One item of an appcast.
struct QmAppcastItem {
    QString title;
    QString shortVersion; // "2.4"
    QString version; // the build, "512"
    QUrl link; // release notes or the item's page
};

class QmUpdateChecker : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMinimumIntervalSecs = 24 * 60 * 60;

    explicit QmUpdateChecker(QmDefaults &defaults, QObject *parent = nullptr);

    // rn, os, lang, locale, regio, model, version, build, [cid], aid - in this order.
    static QList<QPair<QString, QString>> feedParameters(const QmUpdateEnvironment &environment);
    static QUrl requestURL(const QUrl &feed, const QmUpdateEnvironment &environment);
    // The items of an appcast (RSS with the sparkle namespace); empty for text that is none.
    static QList<QmAppcastItem> parseAppcast(const QByteArray &xml);
    // The newest item whose version is newer than ours (by build number, else short version).
    static std::optional<QmAppcastItem> newerItem(const QList<QmAppcastItem> &items, const QString &shortVersion, const QString &build);
    // Dotted versions compared number by number ("2.10" > "2.9"); -1, 0, 1.
    static int compareVersions(const QString &a, const QString &b);

    // Whether an automatic check is due now: allowed, and the last one a day ago or longer.
    bool automaticCheckDue(const QDateTime &now) const;
    // An automatic check when due (asks for consent first when never asked and a feed exists).
    void checkInBackgroundIfDue();
    // A check from the menu: at once, and the answer is shown.
    void check(bool beta);

    // The consent question; unset answers no. The update notice and the menu check's answer.
    std::function<bool()> askConsent;
    std::function<void(const QmAppcastItem &item, bool userInitiated)> announce;
    std::function<void(const QString &message)> showAnswer;
    // The anonymous user id (VelManager's; tests give their own).
    std::function<QString()> userID;
    // Tests give their own feed addresses (empty: the deployment settings).
    QUrl releaseFeed;
    QUrl betaFeed;

Q_SIGNALS:
    void checkFinished(bool ok, bool newer);

private:
    void request(const QUrl &feed, bool userInitiated);
    QUrl feedFor(bool beta) const;

    QmDefaults &m_defaults;
    QNetworkAccessManager *m_network = nullptr;
    bool m_busy = false;
};
