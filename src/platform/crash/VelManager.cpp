/*
 * Turns log records and left-over crash files into events for the crash service, and uploads one
 * only after the user agreed, now or earlier with "always send". VelSentryLogHandler feeds in
 * breadcrumbs and error events from the logging threads; m_lock guards what they share. Crash
 * files are symbolised on a pool thread. Both kinds of event come back to the manager's thread by
 * a queued call and meet in offer(), which drops repeated messages, asks the question and calls
 * upload(). configure() has to run first: it stores the endpoint, collects the crash files and
 * registers the handler.
 */
#include "platform/crash/VelManager.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmJSON.h"
#include "foundation/QmURL.h"
#include "foundation/VelKit.h"
#include "platform/crash/QmCrashHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
QString levelName(QmLogLevel level)
{
    switch (level) {
    case QmLogLevel_error:
        return QStringLiteral("error");
    case QmLogLevel_warning:
        return QStringLiteral("warning");
    // Info and each level not named above go out as "info".
    default:
        return QStringLiteral("info");
    }
}

// Setting the system time does not move this clock, so the gap between error events stays true.
// Its zero point is arbitrary: only differences between two readings mean something.
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isBetaVersion()
{
    // The letter may stand anywhere in the version: "1.4b2" is a beta, "1.4" is not.
    return appShortVersion().contains(QLatin1Char('b'));
}
} // namespace

// The first call creates the object and so fixes the thread it belongs to, where the queued
// offer() calls run. Make that first call on the GUI thread.
VelManager &VelManager::sharedManager()
{
    // Lives until the process ends: log records may arrive during static destruction.
    static VelManager *manager = new VelManager(QmDefaults::standard());
    return *manager;
}

VelManager::VelManager(QmDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , clock(steadySeconds)
{
}

VelManager::~VelManager()
{
    // The handler keeps a reference to this object, so it has to leave the hub first. The pointer
    // is null when configure() never ran to its end.
    if (m_logHandler)
        QmLogHub::shared().removeHandler(m_logHandler);
}

// The order of the steps matters: settings and user id first, then this run's crash file, then the
// search for older ones, and the log handler last.
void VelManager::configure(const Options &options)
{
    if (m_configured)
        return;
    // Leaves before anything is stored. m_configured stays false, which also keeps
    // uploadsEnabled() false.
    if (m_defaults.boolValue(QmCrashKey::AppSentryDisabled)) {
        std::fprintf(stderr, "Crash reporting disabled via AppSentryDisabled user default\n");
        return;
    }
    // An empty value means no start was recorded yet; later starts keep the first date.
    if (m_defaults.stringValue(QmCrashKey::AppFirstLaunch).isEmpty())
        m_defaults.setString(QmCrashKey::AppFirstLaunch, vel::ISO8601String(QDateTime::currentDateTimeUtc()));
    m_dsn = options.dsn.trimmed();
    m_projectURLString = options.projectURLString;
    m_tags = options.tags;
    m_seenProblems.clear();
    // This userID() call also fills m_userID. baseEvent() is const and reads the member directly,
    // so the id has to exist before the first event is built.
    std::fprintf(stderr, "%s app started: releaseName=%s userID=%s\n", qPrintable(bundleName()),
        qPrintable(releaseID()), qPrintable(userID()));
    qmLog().info(QStringLiteral("#crash %1 app started").arg(bundleName()));
    qmLog().info(QStringLiteral("#crash   Release:   %1").arg(releaseID()));
    qmLog().info(QStringLiteral("#crash   ID:        %1").arg(userID()));
    qmLog().info(QStringLiteral("#crash   Machine:   %1").arg(systemMachine()));
    qmLog().info(QStringLiteral("#crash   OS:        %1").arg(QSysInfo::prettyProductName()));
    qmLog().info(QStringLiteral("#crash   Memory:    %1 GB").arg(systemPhysicalMemoryInGB()));
    qmLog().info(QStringLiteral("#crash   CPUs:      %1").arg(QThread::idealThreadCount()));

    const QString folder = options.crashFolder.isEmpty() ? QmCrashHandler::defaultFolder() : options.crashFolder;
    // A failed install is only logged: crashes of this run go unrecorded, but those of earlier
    // runs are still collected below.
    if (options.installCrashHandler && !QmCrashHandler::install(folder))
        qmLog().warning(QStringLiteral("#crash cannot open a crash file in %1").arg(withHomeAsTilde(folder)));
    // Comes after install(), so that currentFilePath() can name this run's file and the search
    // passes it over.
    m_pendingCrashes = qmPendingCrashReports(folder, QmCrashHandler::currentFilePath());
    // Kept as a flag of its own because reportPendingCrashes() empties the list, while
    // didCrashLastTime() must still answer true afterwards.
    m_didCrashLastTime = !m_pendingCrashes.isEmpty();
    if (m_didCrashLastTime)
        qmLog().info(QStringLiteral("#crash Did crash last time"));
    // From here on records may arrive from other threads at once, so the tags and the user id that
    // events read are already in place.
    m_logHandler = std::make_shared<VelSentryLogHandler>(*this);
    QmLogHub::shared().addHandler(m_logHandler);
    // Set before the next line, because uploadsEnabled() answers false until it is true.
    m_configured = true;
    qmLog().info(QStringLiteral("#crash crash reporting set up (uploads %1)")
                     .arg(uploadsEnabled() ? QStringLiteral("after consent") : QStringLiteral("off")));
}

// The user part of the address is required because upload() sends it as the key; the host is where
// the event is posted. An empty endpoint fails the test, and so does any scheme other than http
// and https.
bool VelManager::uploadsEnabled() const
{
    const QUrl url(m_dsn);
    return m_configured && url.isValid() && !url.host().isEmpty() && !url.userName().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// Looks in the member, then in the defaults, and makes a new id only when both are empty. A new id
// is stored and synced right away, so that later runs find the same one.
QString VelManager::userID()
{
    if (m_userID.isEmpty())
        m_userID = m_defaults.stringValue(QmCrashKey::AppUserID);
    if (m_userID.isEmpty()) {
        m_userID = vel::uidShort();
        m_defaults.setString(QmCrashKey::AppUserID, m_userID);
        m_defaults.sync();
    }
    return m_userID;
}

QString VelManager::releaseID() const
{
    return QStringLiteral("%1@%2+%3").arg(qmBundleIdentifier(), appShortVersion(), appBuildVersion());
}

QString VelManager::systemMachine()
{
    struct utsname name = {};
    // An empty text stands for an unknown machine type.
    if (::uname(&name) != 0)
        return {};
    return QString::fromUtf8(name.machine);
}

// Answers 0 when the system does not tell the page count or the page size; sysconf reports that
// with -1.
qint64 VelManager::systemPhysicalMemoryInGB()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Widened before multiplying, so the product does not overflow where long has 32 bits. The
    // shift divides by 2^30 and rounds down: 4194304 pages of 4096 bytes are 2^34 bytes, which
    // gives 16; one page less gives 15.
    return (qint64(pages) * qint64(pageSize)) >> 30;
}

QString VelManager::userReportsURL()
{
    if (m_projectURLString.isEmpty())
        return {};
    // The text starts with "&", so the project address must already carry a query. An address
    // ending in "?project=7" and the id "ab12" give "?project=7&query=user%3Aid%3Aab12", the
    // encoded form of "user:id:ab12".
    return m_projectURLString + QStringLiteral("&query=user%3Aid%3A") + userID();
}

// The title and the informative text are text keys, not finished sentences. The comment button
// depends on showSupportFormAfterCrash being set, since without it there is no form to open.
VelManager::Alert VelManager::alertFor(const QString &message) const
{
    Alert alert;
    alert.title = QStringLiteral("support.titleError");
    alert.informativeText = QStringLiteral("support.infoError");
    // Shortens only what the alert shows; the event keeps the whole message.
    alert.message = vel::sliceFrom(message, 0, 255);
    alert.offerComment = bool(showSupportFormAfterCrash);
    alert.offerSend = !isBetaVersion();
    return alert;
}

QString VelManager::bundleName() const
{
    return appName();
}

// With the home folder "/home/ann", "open /home/ann/a.txt" becomes "open ~/a.txt", and a text that
// ends in "/home/ann" ends in "~".
QString VelManager::withHomeAsTilde(const QString &text)
{
    const QString home = QDir::homePath();
    // With "/" as the home folder the replacement would hit every "//" and a final slash, so the
    // text stays as it is.
    if (home.isEmpty() || home == QLatin1String("/"))
        return text;
    QString result = text;
    result.replace(home + QLatin1Char('/'), QStringLiteral("~/"));
    // The folder's own name at the very end has no slash after it, so the replacement above does
    // not catch it.
    if (result.endsWith(home))
        result.replace(result.size() - home.size(), home.size(), QStringLiteral("~"));
    return result;
}

// The texts are prepared before the lock is taken, so logging threads hold each other up only for
// the insertion.
void VelManager::addBreadcrumb(QmLogLevel level, const QString &message, const char *file, qint64 line)
{
    QmCrashBreadcrumb crumb;
    crumb.level = level;
    crumb.category = QStringLiteral("log");
    crumb.message = withHomeAsTilde(message);
    crumb.file = withHomeAsTilde(QStringLiteral("<%1:%2>").arg(QString::fromUtf8(file ? file : ""), QString::number(line)));
    crumb.time = QDateTime::currentDateTimeUtc();
    QMutexLocker locker(&m_lock);
    m_breadcrumbs.push_back(std::move(crumb));
    // Drops the oldest entries: with a capacity of 100, the 101st breadcrumb pushes out the first.
    while (m_breadcrumbs.size() > size_t(kBreadcrumbCapacity))
        m_breadcrumbs.pop_front();
}

QList<QmCrashBreadcrumb> VelManager::breadcrumbs() const
{
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    QMutexLocker locker(&m_lock);
    return QList<QmCrashBreadcrumb>(m_breadcrumbs.begin(), m_breadcrumbs.end());
}

// Builds the event on the calling thread, so its breadcrumbs are those of the moment of the error,
// and leaves the rest to offer(). A true result means that an event was made, not that it will be
// sent.
bool VelManager::captureErrorEvent(const QString &message, const char *file, qint64 line)
{
    {
        // The block ends before baseEvent() is called: that one takes m_lock again through
        // breadcrumbs(), and a QMutex of this kind would deadlock on a second lock by the same
        // thread.
        QMutexLocker locker(&m_lock);
        const double now = clock();
        // After an event at 10.0 s, one at 15.0 s is still refused and one at 15.1 s is taken. A
        // refused error does not move the stored time, so a steady stream of errors still yields
        // an event from time to time.
        if (m_lastErrorEventTime && !(now - *m_lastErrorEventTime > kErrorEventInterval))
            return false;
        m_lastErrorEventTime = now;
    }
    QVariantMap event = baseEvent(QStringLiteral("error"));
    const QString text = withHomeAsTilde(message);
    event.insert(QStringLiteral("message"), QVariantMap { { QStringLiteral("formatted"), text } });
    event.insert(QStringLiteral("extra"),
        QVariantMap { { QStringLiteral("file"),
            withHomeAsTilde(QStringLiteral("%1:%2").arg(QString::fromUtf8(file ? file : "")).arg(line)) } });
    // The logging thread never waits: the question and the upload happen on the manager's thread.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event), text] { offer(event, text, QString()); }, Qt::QueuedConnection);
    return true;
}

// The part that error events and crash events share. The caller adds the message or the exception.
// The event_id made here follows the report through offer(), upload() and both signals.
QVariantMap VelManager::baseEvent(const QString &level) const
{
    QVariantList crumbs;
    for (const QmCrashBreadcrumb &crumb : breadcrumbs()) {
        crumbs.append(QVariantMap {
            { QStringLiteral("timestamp"), vel::ISO8601String(crumb.time) },
            { QStringLiteral("category"), crumb.category },
            { QStringLiteral("level"), levelName(crumb.level) },
            { QStringLiteral("data"),
                QVariantMap { { QStringLiteral("message"), crumb.message }, { QStringLiteral("file"), crumb.file } } },
        });
    }
    QVariantMap event {
        { QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128) },
        { QStringLiteral("timestamp"), vel::ISO8601String(QDateTime::currentDateTimeUtc()) },
        { QStringLiteral("platform"), QStringLiteral("native") },
        { QStringLiteral("level"), level },
        { QStringLiteral("logger"), QStringLiteral("log") },
        { QStringLiteral("release"), releaseID() },
        { QStringLiteral("environment"), environmentID() },
        { QStringLiteral("user"), QVariantMap { { QStringLiteral("id"), m_userID } } },
        { QStringLiteral("contexts"),
            QVariantMap { { QStringLiteral("os"),
                QVariantMap { { QStringLiteral("name"), QStringLiteral("Linux") },
                    { QStringLiteral("version"), QSysInfo::kernelVersion() } } } } },
        { QStringLiteral("breadcrumbs"), QVariantMap { { QStringLiteral("values"), crumbs } } },
    };
    // The key is left out altogether when there are no tags.
    if (!m_tags.isEmpty())
        event.insert(QStringLiteral("tags"), m_tags);
    return event;
}

// Works in three steps: the event's base is built here, a pool thread symbolises the frames and
// adds them, and a queued call hands the result to offer().
void VelManager::reportPendingCrashes()
{
    // Takes the list away, so a second call finds nothing and no crash file is offered twice.
    const QList<QmCrashReport> reports = std::exchange(m_pendingCrashes, {});
    QPointer<VelManager> self(this);
    for (const QmCrashReport &report : reports) {
        // Built here rather than in the pool task, because it reads members that belong to this
        // thread. The task changes only its own copy.
        QVariantMap event = baseEvent(QStringLiteral("fatal"));
        const QString message = vel::lcText(QStringLiteral("%@ crashed in the previous run"))
                                    .replace(QStringLiteral("%@"), bundleName());
        // libdw reads every module's debug information: not on the GUI thread.
        QThreadPool::globalInstance()->start([self, report, event, message]() mutable {
            const QList<QmCrashFrame> frames = report.symbolize();
            // Logged before the question is asked, so the stack is in the log whatever becomes of
            // the report.
            qmLog().warning(QStringLiteral("#crash the previous run ended with %1 at %2:\n%3")
                                .arg(report.title(), report.time.toString(Qt::ISODate),
                                    VelManager::withHomeAsTilde(QmCrashReport::formatFrames(frames))));
            QVariantList stack;
            // The service lists frames outermost first.
            for (auto it = frames.crbegin(); it != frames.crend(); ++it) {
                // Written in hexadecimal: address 4198400 becomes "0x401000". The keys below are
                // added only when symbolize() found a value for them.
                QVariantMap frame { { QStringLiteral("instruction_addr"), QStringLiteral("0x%1").arg(it->address, 0, 16) } };
                if (!it->function.isEmpty())
                    frame.insert(QStringLiteral("function"), it->function);
                if (!it->sourceFile.isEmpty()) {
                    frame.insert(QStringLiteral("filename"), VelManager::withHomeAsTilde(it->sourceFile));
                    frame.insert(QStringLiteral("lineno"), qint64(it->line));
                }
                if (!it->module.isEmpty())
                    frame.insert(QStringLiteral("package"), VelManager::withHomeAsTilde(it->module));
                stack.append(frame);
            }
            QVariantMap exception {
                { QStringLiteral("type"), report.signal ? report.signalName : QStringLiteral("terminate") },
                { QStringLiteral("value"), VelManager::withHomeAsTilde(report.title()) },
                { QStringLiteral("mechanism"),
                    QVariantMap { { QStringLiteral("type"), report.signal ? QStringLiteral("signalhandler") : QStringLiteral("terminate") },
                        { QStringLiteral("handled"), false } } },
                { QStringLiteral("stacktrace"), QVariantMap { { QStringLiteral("frames"), stack } } },
            };
            event.insert(QStringLiteral("exception"), QVariantMap { { QStringLiteral("values"), QVariantList { exception } } });
            const QString path = report.path;
            // The manager may be gone by the time symbolising has finished, so the queued call
            // looks at the guarded pointer once more before using it.
            QMetaObject::invokeMethod(
                self.data(),
                [self, event, message, path] {
                    if (self)
                        self->offer(event, message, path);
                },
                Qt::QueuedConnection);
        });
    }
}

// Decides about one report on the manager's thread. crashFile is empty for an error event.
void VelManager::offer(QVariantMap event, const QString &message, const QString &crashFile)
{
    const QString eventId = event.value(QStringLiteral("event_id")).toString();
    // A file is offered once, whatever the answer.
    const auto done = [&](bool sent) {
        if (!crashFile.isEmpty())
            QFile::remove(crashFile);
        Q_EMIT reportDecided(eventId, sent);
    };
    // askUserConsent may run an event loop of its own while the alert is open, and queued reports
    // then arrive here in the middle of the question. They are put aside, so that two alerts never
    // overlap.
    if (m_asking) {
        m_waiting.append({ event, message, crashFile });
        return;
    }
    if (m_seenProblems.contains(message)) {
        qmLog().info(QStringLiteral("#crash Do not send, already seen"));
        return done(false);
    }
    // Remembered before the question, so a message the user declined is not asked about again in
    // this run.
    m_seenProblems.insert(message);
    if (!uploadsEnabled())
        return done(false);
    Consent answer = Consent::send;
    // With "always send" stored, the answer stays Consent::send, so the comment form is not opened
    // either.
    if (!m_defaults.boolValue(QmCrashKey::CrashReportsAlwaysSend)) {
        bool alwaysSend = false;
        m_asking = true;
        answer = askUserConsent ? askUserConsent(alertFor(message), &alwaysSend) : Consent::dontSend;
        m_asking = false;
        // The choice is stored only together with an answer that sends; "Don't send" with the box
        // ticked does not switch later questions off.
        if (alwaysSend && answer != Consent::dontSend)
            m_defaults.setBool(QmCrashKey::CrashReportsAlwaysSend, true);
    }
    if (answer == Consent::dontSend) {
        qmLog().info(QStringLiteral("#crash report not sent: the user said no"));
        done(false);
    } else {
        qmLog().info(QStringLiteral("#crash Will send bug report with eventId=%1").arg(eventId));
        upload(event);
        done(true);
        // Opened from the event loop, after offer() has returned. The function is tested again
        // there because it may have been unset in the meantime.
        if (answer == Consent::sendWithComment && showSupportFormAfterCrash)
            QTimer::singleShot(0, this, [this] {
                if (showSupportFormAfterCrash)
                    showSupportFormAfterCrash();
            });
    }
    if (!m_waiting.isEmpty()) {
        // Handed over by a queued call rather than a direct one, so offer() does not nest inside
        // itself.
        const Waiting next = m_waiting.takeFirst();
        QMetaObject::invokeMethod(
            this, [this, next] { offer(next.event, next.message, next.crashFile); }, Qt::QueuedConnection);
    }
}

// Derives the address to post to from the endpoint setting: the last part of the path is the
// project, and whatever stands before it is kept as a prefix. "/sub/42" becomes
// "/sub/api/42/store/", and "/42" becomes "/api/42/store/".
void VelManager::upload(const QVariantMap &event)
{
    const QUrl dsn(m_dsn);
    QString path = dsn.path();
    // Without this, "/42/" would give an empty project name.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    QUrl endpoint;
    endpoint.setScheme(dsn.scheme());
    endpoint.setHost(dsn.host());
    // port() is -1 when the setting names none, and setPort(-1) leaves the scheme's default in
    // force.
    endpoint.setPort(dsn.port());
    endpoint.setPath(path.left(slash + 1) + QStringLiteral("api/") + project + QStringLiteral("/store/"));

    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Sentry-Auth",
        QStringLiteral("Sentry sentry_version=7, sentry_client=belvora/%1, sentry_key=%2")
            .arg(appShortVersion(), dsn.userName())
            .toUtf8());
    request.setTransferTimeout(60000);
    // Made at the first upload and used again for later ones; as a child of this object it is
    // deleted with it.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkReply *reply = m_network->post(request, qmJSONString(event));
    const QString eventId = event.value(QStringLiteral("event_id")).toString();
    // With this object as the context, the connection ends when the manager is destroyed, so the
    // lambda never runs on a dead one.
    connect(reply, &QNetworkReply::finished, this, [this, reply, eventId] {
        // Stays 0 when no HTTP answer came, for example when the host was not found. That counts
        // as not accepted, and the log shows the network error instead of a status.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = status >= 200 && status < 300;
        qmLog().info(QStringLiteral("#crash report %1 %2 (%3)")
                         .arg(eventId, ok ? QStringLiteral("uploaded") : QStringLiteral("not accepted"))
                         .arg(status ? QString::number(status) : reply->errorString()));
        reply->deleteLater();
        Q_EMIT reportUploaded(eventId, ok);
    });
}

void VelSentryLogHandler::log(QmLogLevel level, const char *file, const char *, qint64 line, const QString &,
    const QString &message, const QVariant &)
{
    // Levels other than these three leave no breadcrumb.
    if (level != QmLogLevel_error && level != QmLogLevel_warning && level != QmLogLevel_info)
        return;
    // Comes before captureErrorEvent(), so that an error's own record is the latest breadcrumb its
    // event can carry.
    m_manager.addBreadcrumb(level, message, file, line);
    if (level == QmLogLevel_error)
        m_manager.captureErrorEvent(message, file, line);
}
