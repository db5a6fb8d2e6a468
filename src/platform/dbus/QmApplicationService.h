#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QDBusConnection;

// What one start of the program asks for: files and URLs (empty: just come forward), the command
// line's options that concern the running instance, and the start-up token of the launcher so the
// window may take the focus.
struct QmLaunchRequest {
    QStringList uris; // file URLs of absolute paths, other URLs as written
    QStringList options; // option names without dashes ("choose-library", "new", ...)
    QString activationToken; // XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID of the start
};

// The program's single instance on the session bus. The first process owns the name
// app.belvora.Belvora and serves org.freedesktop.Application (Activate, Open, ActivateAction) on
// the object /app/belvora/Belvora; a later start hands its request to that process with Open (or
// Activate when it names no file) and ends. Without a session bus every process runs alone.
//
// More interfaces of the program go on the same name and object: make a QDBusAbstractAdaptor
// subclass with busObject() as its parent (before or after start()); the bus serves and
// introspects it from then on, and only while this process is the primary one. Such an interface
// answers only this user's session bus, but any program of the session can call it: it must check
// its arguments like any outside input.
//
// The D-Bus platform data of a request: "activation-token" and "desktop-startup-id" (the token),
// "belvora-options" (the options, an array of strings).
//
// Thread: GUI thread; the request signals arrive there, queued after the bus call has been
// answered (the sender never waits for what the request does).
class QmApplicationService : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        primary, // this process owns the name and serves the requests of later starts
        forwarded, // another process owns it and has taken this start's request
        alone, // no session bus: nothing to share
        failed, // the owner of the name did not take the request (it hangs or refused)
    };

    static inline const QString kObjectPath = QStringLiteral("/app/belvora/Belvora");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.Application");

    // busAddress: a private bus (tests); empty: the session bus. serviceName: the bus name to
    // own (tests use their own); empty: the application id.
    explicit QmApplicationService(
        const QString &busAddress = {}, const QString &serviceName = {}, QObject *parent = nullptr);
    ~QmApplicationService() override;

    // Takes the name, or hands the request to its owner (a blocking call of at most
    // forwardTimeoutMs). A start that finds the name owned but its owner gone takes it over. A start
    // that forwards writes nothing to the program's log (a failure goes to stderr).
    [[nodiscard]] Role start(const QmLaunchRequest &request, int forwardTimeoutMs = 25000);
    Role role() const { return m_role; }
    QString serviceName() const { return m_serviceName; }

    // The object on kObjectPath: the parent of every adaptor served there.
    QObject *busObject() const { return m_object; }
    // The connection the service uses (valid only while this object lives).
    QDBusConnection connection() const;

    // The token and options of this process's own start, from its environment.
    static QString activationTokenFromEnvironment();

Q_SIGNALS:
    // Activate (uris empty) or Open from a later start or a launcher.
    void requested(const QmLaunchRequest &request);
    // ActivateAction: a named action of the desktop entry or a notification.
    void actionRequested(const QString &name, const QVariantList &parameter, const QmLaunchRequest &request);

private:
    friend class QmFreedesktopApplicationAdaptor;
    void deliver(const QmLaunchRequest &request);
    void deliverAction(const QString &name, const QVariantList &parameter, const QmLaunchRequest &request);
    bool takeName();
    bool forward(const QmLaunchRequest &request, int timeoutMs, bool *ownerGone);

    struct Bus;
    Bus *m_bus;
    QObject *m_object;
    QString m_serviceName;
    Role m_role = Role::alone;
};

// The platform data of a request as D-Bus carries it, and back (shared with tests).
QVariantMap qmLaunchPlatformData(const QmLaunchRequest &request);
QmLaunchRequest qmLaunchRequestFrom(const QStringList &uris, const QVariantMap &platformData);
