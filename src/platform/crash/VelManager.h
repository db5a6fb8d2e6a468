#pragma once

// The crash and error reporter: breadcrumbs from the log, error events, crash files of earlier
// runs, and their upload to the crash service's HTTP event API, each only after the user agreed.
//
//   VelManager &manager = VelManager::sharedManager();
//   manager.askUserConsent = ...;                 // the alert (the application installs it)
//   manager.configure(options);                   // at start, before the first window
//   manager.reportPendingCrashes();               // once the event loop runs
//
// Nothing leaves the machine before the user's answer: every report (an error event, the crash of
// the previous run) goes through askUserConsent, whose "Don't send" drops it; the user may choose
// "always send" (the user default CrashReportsAlwaysSend), which skips the question from then on.
// An empty endpoint (the deployment setting CrashReportDSN) turns uploads off: breadcrumbs are
// still kept, and a crash of the previous run is written to the log instead.
// A message is reported at most once per run; error events at most one per 5 seconds.
// Texts that go out show the home folder as "~".
//
// Thread: make, configure and reportPendingCrashes on the GUI thread; the log handler and
// captureErrorEvent may be called from any thread (events reach the GUI thread queued).

#include "foundation/QmLogger.h"
#include "platform/crash/QmCrashReport.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QmDefaults;
class QNetworkAccessManager;
class VelSentryLogHandler;

namespace QmCrashKey
{
// When true, crash reporting is not started at all.
inline const QString AppSentryDisabled = QStringLiteral("AppSentryDisabled");
// ISO 8601 date of the first start with crash reporting; written once.
inline const QString AppFirstLaunch = QStringLiteral("AppFirstLaunch");
// The anonymous user id; written once.
inline const QString AppUserID = QStringLiteral("AppUserID");
// Deployment settings: the crash service's endpoint ("https://<key>@<host>/<project>"; empty: no
// uploads) and its issue-list page (with a query, a user filter is appended).
inline const QString CrashReportDSN = QStringLiteral("CrashReportDSN");
inline const QString CrashReportProjectURL = QStringLiteral("CrashReportProjectURL");
// The user chose "always send" in the report alert.
inline const QString CrashReportsAlwaysSend = QStringLiteral("CrashReportsAlwaysSend");
} // namespace QmCrashKey

struct QmCrashBreadcrumb {
    QmLogLevel level = QmLogLevel_info;
    QString category; // "log"
    QString message; // home folder shown as "~"
    QString file; // "<file:line>"
    QDateTime time;
};

class VelManager : public QObject
{
    Q_OBJECT
public:
    enum class Consent { sendWithComment, send, dontSend };
    struct Alert {
        QString title; // "support.titleError"
        QString informativeText; // "support.infoError", shown before the message
        QString message; // at most the first 255 characters of the report's message
        bool offerComment = false; // "support.buttonOkWithComment"
        bool offerSend = true; // "support.buttonOk" (not in a beta)
    };

    struct Options {
        QString dsn; // empty: no uploads
        QString projectURLString;
        QString crashFolder; // empty: QmCrashHandler::defaultFolder()
        bool installCrashHandler = true; // false in tests that fake the previous run
        QVariantMap tags;
    };

    static constexpr int kBreadcrumbCapacity = 100;
    static constexpr double kErrorEventInterval = 5.0;

    // The process's reporter over QmDefaults::standard().
    static VelManager &sharedManager();
    explicit VelManager(QmDefaults &defaults, QObject *parent = nullptr);
    ~VelManager() override;

    // Starts reporting (see the class comment). With AppSentryDisabled nothing starts: no handler,
    // no AppFirstLaunch, didCrashLastTime false. Once per object.
    void configure(const Options &options);
    bool isConfigured() const { return m_configured; }
    bool uploadsEnabled() const;

    bool didCrashLastTime() const { return m_didCrashLastTime; }
    QString userID();
    // "app.belvora.Belvora@<version>+<build>".
    QString releaseID() const;
    static QString environmentID() { return QStringLiteral("linux"); }
    static QString systemMachine();
    static qint64 systemPhysicalMemoryInGB();
    // The page of this user's reports on the service, empty without a project address.
    QString userReportsURL();

    // The question before a report leaves; unset answers dontSend. alwaysSend may be set to true by
    // the answer (remembered). Called on the GUI thread.
    std::function<Consent(const Alert &alert, bool *alwaysSend)> askUserConsent;
    // Opens the support form after a report the user wants to comment on.
    std::function<void()> showSupportFormAfterCrash;
    // The alert for a report message.
    Alert alertFor(const QString &message) const;

    // Seconds on a monotonic clock (tests step it by hand).
    std::function<double()> clock;

    // ---- Breadcrumbs and events (any thread) ---------------------------------------------------
    void addBreadcrumb(QmLogLevel level, const QString &message, const char *file, qint64 line);
    QList<QmCrashBreadcrumb> breadcrumbs() const;
    // An error record: an event unless one was taken less than (or exactly) 5 s ago. Answers
    // whether an event was made.
    bool captureErrorEvent(const QString &message, const char *file, qint64 line);

    // ---- Crash files of earlier runs (GUI thread) ----------------------------------------------
    // Offers each pending crash as one report (symbolised off the GUI thread) and removes its file.
    void reportPendingCrashes();
    int pendingCrashCount() const { return int(m_pendingCrashes.size()); }

    // The home folder as "~" ("/home/ann/x" -> "~/x").
    static QString withHomeAsTilde(const QString &text);
    // The breadcrumb handler registered with the log hub (null before configure()).
    std::shared_ptr<VelSentryLogHandler> logHandler() const { return m_logHandler; }

Q_SIGNALS:
    // After each offered report: whether it was handed to the network, and the service's answer.
    void reportDecided(const QString &eventId, bool sent);
    void reportUploaded(const QString &eventId, bool ok);

private:
    void offer(QVariantMap event, const QString &message, const QString &crashFile);
    void upload(const QVariantMap &event);
    QVariantMap baseEvent(const QString &level) const;
    QString bundleName() const;

    QmDefaults &m_defaults;
    bool m_configured = false;
    bool m_didCrashLastTime = false;
    QString m_dsn;
    QString m_projectURLString;
    QString m_userID;
    QVariantMap m_tags;
    QSet<QString> m_seenProblems; // GUI thread only
    QList<QmCrashReport> m_pendingCrashes;
    struct Waiting {
        QVariantMap event;
        QString message;
        QString crashFile;
    };
    bool m_asking = false; // a question is on screen: later reports wait for it
    QList<Waiting> m_waiting;
    std::shared_ptr<VelSentryLogHandler> m_logHandler;
    QNetworkAccessManager *m_network = nullptr;

    mutable QMutex m_lock; // guards the two below
    std::deque<QmCrashBreadcrumb> m_breadcrumbs;
    std::optional<double> m_lastErrorEventTime;
};

// The log-hub handler: levels 1, 3 and 31 become breadcrumbs; level 1 also an error event
// (rate-limited by the manager). The manager must outlive its registration (it removes it).
class VelSentryLogHandler final : public QmLogHandler
{
public:
    explicit VelSentryLogHandler(VelManager &manager)
        : m_manager(manager)
    {
    }
    void log(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QString &message, const QVariant &userInfo) override;
    void flush() override { }

private:
    VelManager &m_manager;
};
