/*
 * Lets one process own a bus name and passes the request of each later start to it. start() tries
 * takeName() first, then forward(), and takes the name again only if its owner has vanished in
 * between. On the owning side the adaptor turns a bus call into a QmLaunchRequest and queues it to
 * deliver() or deliverAction(), which emit the public signals. Both directions share
 * qmLaunchPlatformData() and qmLaunchRequestFrom(), so the keys they write and read must stay in
 * step.
 */
#include "platform/dbus/QmApplicationService.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QPointer>

namespace
{
const QString kTokenKey = QStringLiteral("activation-token");
const QString kStartupIdKey = QStringLiteral("desktop-startup-id");
const QString kOptionsKey = QStringLiteral("belvora-options");

// A value still in D-Bus wire form is demarshalled, a plain list converted directly. A missing key
// gives an invalid variant and so an empty list.
QStringList stringList(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    return value.toStringList();
}
} // namespace

// org.freedesktop.Application on the service's bus object. Each call is answered at once and its
// request delivered in a later turn: what it does may show dialogs, and the caller waits.
class QmFreedesktopApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // The adaptor becomes a child of the bus object, which is how Qt D-Bus finds the interfaces to
    // export there.
    QmFreedesktopApplicationAdaptor(QObject *object, QmApplicationService *service)
        : QDBusAbstractAdaptor(object)
        , m_service(service)
    {
    }

public Q_SLOTS:
    // The public slots are the bus interface: their names and parameter types form the signatures
    // callers use, so renaming one breaks every caller.
    void Activate(const QVariantMap &platform_data)
    {
        deliver({}, platform_data);
    }
    void Open(const QStringList &uris, const QVariantMap &platform_data)
    {
        deliver(uris, platform_data);
    }
    void ActivateAction(const QString &action_name, const QVariantList &parameter, const QVariantMap &platform_data)
    {
        // The request is built now and captured by value, because the references end with this
        // slot.
        const QmLaunchRequest request = qmLaunchRequestFrom({}, platform_data);
        QPointer<QmApplicationService> service(m_service);
        // With the service as context, the queued call runs in the service's thread and is dropped
        // if the service is destroyed first.
        QMetaObject::invokeMethod(
            m_service,
            [service, action_name, parameter, request] {
                if (service)
                    service->deliverAction(action_name, parameter, request);
            },
            Qt::QueuedConnection);
    }

private:
    void deliver(const QStringList &uris, const QVariantMap &platformData)
    {
        const QmLaunchRequest request = qmLaunchRequestFrom(uris, platformData);
        QPointer<QmApplicationService> service(m_service);
        QMetaObject::invokeMethod(
            m_service,
            [service, request] {
                if (service)
                    service->deliver(request);
            },
            Qt::QueuedConnection);
    }

    // Not owned: the service owns this adaptor, through m_object.
    QmApplicationService *m_service;
};

// Kept out of the header, which then needs only a forward declaration of QDBusConnection.
struct QmApplicationService::Bus {
    QDBusConnection connection;
    QString privateName; // a connection of our own (private bus), closed with the service
    bool objectRegistered = false;
};

QVariantMap qmLaunchPlatformData(const QmLaunchRequest &request)
{
    QVariantMap data;
    // The token goes under both keys, so a receiver that knows only one of them still finds it. An
    // empty token or option list adds no key at all.
    if (!request.activationToken.isEmpty()) {
        data.insert(kTokenKey, request.activationToken);
        data.insert(kStartupIdKey, request.activationToken);
    }
    if (!request.options.isEmpty())
        data.insert(kOptionsKey, request.options);
    return data;
}

QmLaunchRequest qmLaunchRequestFrom(const QStringList &uris, const QVariantMap &platformData)
{
    QmLaunchRequest request;
    request.uris = uris;
    request.options = stringList(platformData.value(kOptionsKey));
    // The activation token wins; the start-up id counts only when the former is missing or empty.
    request.activationToken = platformData.value(kTokenKey).toString();
    if (request.activationToken.isEmpty())
        request.activationToken = platformData.value(kStartupIdKey).toString();
    return request;
}

QmApplicationService::QmApplicationService(const QString &busAddress, const QString &serviceName, QObject *parent)
    : QObject(parent)
    , m_object(new QObject(this))
    , m_serviceName(serviceName.isEmpty() ? QString::fromLatin1(foundation::kApplicationId) : serviceName)
{
    // The session connection is shared by the whole process, so its privateName stays empty and
    // the destructor leaves it open.
    if (busAddress.isEmpty()) {
        m_bus = new Bus { QDBusConnection::sessionBus(), {} };
    } else {
        // connectToBus() returns the existing connection for a name already in use; the object's
        // address in the name keeps two services of one process apart.
        const QString name = QStringLiteral("belvora-application-%1").arg(quintptr(this));
        m_bus = new Bus { QDBusConnection::connectToBus(busAddress, name), name };
    }
    new QmFreedesktopApplicationAdaptor(m_object, this);
}

QmApplicationService::~QmApplicationService()
{
    // A shared session connection outlives this object, so the name and object path must be given
    // back here. Otherwise the process would go on owning the name with nothing behind it.
    if (m_bus->connection.isConnected()) {
        if (m_role == Role::primary)
            m_bus->connection.unregisterService(m_serviceName);
        if (m_bus->objectRegistered)
            m_bus->connection.unregisterObject(kObjectPath);
    }
    if (!m_bus->privateName.isEmpty())
        QDBusConnection::disconnectFromBus(m_bus->privateName);
    // Bus holds a reference to the connection, and a private one closes only when its last
    // reference is gone.
    delete m_bus;
}

QDBusConnection QmApplicationService::connection() const
{
    return m_bus->connection;
}

QString QmApplicationService::activationTokenFromEnvironment()
{
    QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    return token;
}

QmApplicationService::Role QmApplicationService::start(const QmLaunchRequest &request, int forwardTimeoutMs)
{
    // takeName() uses interface() without a check, so this test has to come before it.
    if (!m_bus->connection.isConnected() || !m_bus->connection.interface()) {
        qmLog().info(QStringLiteral("#app no session bus: this start runs alone"));
        return m_role = Role::alone;
    }
    if (takeName())
        return m_role = Role::primary;
    // Set by forward() only when nobody holds the name. After a timeout it stays false and the
    // role becomes failed, since the owner may still be running.
    bool ownerGone = false;
    if (forward(request, forwardTimeoutMs, &ownerGone))
        return m_role = Role::forwarded;
    // The owner quit between our attempt and the call: take its place.
    if (ownerGone && takeName())
        return m_role = Role::primary;
    return m_role = Role::failed;
}

bool QmApplicationService::takeName()
{
    // The object first, so the first call after the name is ours finds it.
    if (!m_bus->objectRegistered)
        m_bus->objectRegistered
            = m_bus->connection.registerObject(kObjectPath, m_object, QDBusConnection::ExportAdaptors);
    if (!m_bus->objectRegistered) {
        qWarning("belvora: cannot register %s on the session bus", qPrintable(kObjectPath));
        return false;
    }
    // DontQueueService makes an owned name fail at once instead of putting this process in line
    // for it; DontAllowReplacement keeps later starts from taking the name over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
        = m_bus->connection.interface()->registerService(
            m_serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        qmLog().info(QStringLiteral("#app owns %1 on the session bus").arg(m_serviceName));
        return true;
    }
    // Not ours (no log line: see forward()): nobody is to reach this process's object.
    m_bus->connection.unregisterObject(kObjectPath);
    // Cleared so that a second takeName() from start() registers the object again, and the
    // destructor does not unregister it twice.
    m_bus->objectRegistered = false;
    return false;
}

bool QmApplicationService::forward(const QmLaunchRequest &request, int timeoutMs, bool *ownerGone)
{
    // Open takes the URIs and then the platform data, Activate the platform data alone. Two files
    // give Open([a, b], data), no file gives Activate(data).
    const bool open = !request.uris.isEmpty();
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_serviceName, kObjectPath, kInterface, open ? QStringLiteral("Open") : QStringLiteral("Activate"));
    if (open)
        call << request.uris;
    call << qmLaunchPlatformData(request);
    // Events are handled while waiting: the owner may live on this very thread (tests).
    const QDBusMessage reply = m_bus->connection.call(call, QDBus::BlockWithGui, timeoutMs);
    // Not qmLog(): its first record would open (and rotate) the running instance's log file.
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // Both errors mean that the name has no owner. Any other one, such as a missing reply, leaves
    // ownerGone as the caller set it.
    const QString error = reply.errorName();
    *ownerGone = error == QDBusError::errorString(QDBusError::ServiceUnknown)
        || error == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
    qWarning("belvora: the running instance did not take the request: %s %s", qPrintable(error),
        qPrintable(reply.errorMessage()));
    return false;
}

// Runs from the event loop, after the bus call has returned. A plain Activate arrives here with 0
// items.
void QmApplicationService::deliver(const QmLaunchRequest &request)
{
    qmLog().info(QStringLiteral("#app request with %1 item(s) from another start").arg(request.uris.size()));
    Q_EMIT requested(request);
}

void QmApplicationService::deliverAction(
    const QString &name, const QVariantList &parameter, const QmLaunchRequest &request)
{
    // Nothing checks the action name or its parameters before they are passed on, so receivers of
    // the signal have to.
    qmLog().info(QStringLiteral("#app action %1 from the session").arg(name));
    Q_EMIT actionRequested(name, parameter, request);
}

#include "QmApplicationService.moc"
