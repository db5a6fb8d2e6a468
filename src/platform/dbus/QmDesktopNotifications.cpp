/*
 * Posts notifications through asynchronous bus calls and matches the server's later signals to
 * them by id. post() sends Notify, and its reply handler files the user information in m_shown
 * under the id the server gave. onActionInvoked() looks the id up there, onNotificationClosed()
 * removes it, and closeAll() withdraws whatever is still listed. The constructor also asks for the
 * server's capabilities, which decide whether post() escapes the body.
 */
#include "platform/dbus/QmDesktopNotifications.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

namespace
{
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}

struct QmDesktopNotifications::Bus {
    QDBusConnection connection;
    QString privateName;
};

QmDesktopNotifications::QmDesktopNotifications(const QString &busAddress, QObject *parent)
    : QObject(parent)
{
    if (busAddress.isEmpty()) {
        m_bus = new Bus { QDBusConnection::sessionBus(), {} };
    } else {
        // The address in the name gives each object its own connection, as connectToBus() reuses
        // one whose name is taken.
        const QString name = QStringLiteral("belvora-notifications-%1").arg(quintptr(this));
        m_bus = new Bus { QDBusConnection::connectToBus(busAddress, name), name };
    }
    if (m_bus->connection.isConnected()) {
        // The server's signals can concern notifications of other programs, hence the lookup by id
        // in both slots. The slots are matched by their signature text, so a change to their
        // parameters must be repeated here.
        m_bus->connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
            SLOT(onActionInvoked(uint, QString)));
        m_bus->connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
            SLOT(onNotificationClosed(uint, uint)));
        // Asked without blocking. If the call fails or takes over 5 seconds, the defaults stay:
        // bodies are escaped and capabilitiesRead() answers false.
        auto *watcher = new QDBusPendingCallWatcher(m_bus->connection.asyncCall(QDBusMessage::createMethodCall(
                                                        kService, kPath, kInterface, QStringLiteral("GetCapabilities")),
                                                        5000),
            this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            // deleteLater(), because the watcher is still emitting the signal that runs this
            // handler.
            finished->deleteLater();
            const QDBusPendingReply<QStringList> reply = *finished;
            if (!reply.isError()) {
                m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
                m_capabilitiesRead = true;
            }
        });
    }
}

QmDesktopNotifications::~QmDesktopNotifications()
{
    // Only a private connection is closed; the shared session connection stays open for the rest
    // of the process.
    if (!m_bus->privateName.isEmpty())
        QDBusConnection::disconnectFromBus(m_bus->privateName);
    delete m_bus;
}

void QmDesktopNotifications::post(const Notification &notification, std::function<void(quint32)> shown)
{
    // Here shown is called before post() returns; otherwise it runs later, from the reply.
    if (!m_bus->connection.isConnected()) {
        qmLog().info(QStringLiteral("#notify no session bus: notification not shown"));
        if (shown)
            shown(0);
        return;
    }
    // The server expects one flat list of identifier and label in turn. A title "Mail" with the
    // action (reply, Reply) gives default, Mail, reply, Reply.
    QStringList actions { kDefaultAction, notification.title };
    for (const auto &[identifier, label] : notification.actions)
        actions << identifier << label;
    QStringList lines;
    for (const QString &line : { notification.subtitle, notification.body }) {
        // Skipping empty parts avoids a blank line in the body when only one of the two is set.
        if (line.isEmpty())
            continue;
        // Names of files, contacts and folders come from outside: "<Co>" is text, not a tag.
        QString text = line;
        // The ampersand is replaced first; done later, it would escape the ampersands that the
        // other two replacements bring in.
        if (m_bodyMarkup)
            text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
                .replace(QLatin1Char('<'), QLatin1String("&lt;"))
                .replace(QLatin1Char('>'), QLatin1String("&gt;"));
        lines.append(text);
    }
    QVariantMap hints { { QStringLiteral("desktop-entry"), QString::fromLatin1(foundation::kApplicationId) } };
    if (notification.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // The image is fitted into 128 by 128 with its proportions kept: 1024 by 512 becomes 128 by
    // 64, with a stride of 512 and 32768 bytes. Smaller images are enlarged.
    if (!notification.image.isNull()) {
        // (iiibiiay): width, height, row stride, alpha, bits per sample, channels, RGBA bytes.
        const QImage rgba = notification.image.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGBA8888);
        // The order and types of the fields make up the signature the server checks, so they must
        // be written exactly in this order.
        QDBusArgument pixels;
        pixels.beginStructure();
        pixels << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8 << 4
               << QByteArray(reinterpret_cast<const char *>(rgba.constBits()), rgba.sizeInBytes());
        pixels.endStructure();
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(pixels));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The 0 asks for a new notification instead of replacing one, and the -1 leaves the display
    // time to the server.
    call << foundation::applicationName() << uint(0) << QString::fromLatin1(foundation::kApplicationId)
         << notification.title << lines.join(QLatin1Char('\n')) << actions << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus->connection.asyncCall(call, 10000), this);
    // Copied, because the caller's notification may be gone when the reply comes.
    const QVariantMap userInfo = notification.userInfo;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, userInfo, shown = std::move(shown)](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            quint32 id = 0;
            if (reply.isError())
                qmLog().warning(
                    QStringLiteral("#notify Error scheduling notification: %1").arg(reply.error().message()));
            else
                id = reply.value();
            // Filed before shown is called, so the callback already sees this notification in
            // shownCount(). After an error the id is 0 and nothing is filed.
            if (id != 0)
                m_shown.insert(id, userInfo);
            if (shown)
                shown(id);
        });
}

void QmDesktopNotifications::closeAll()
{
    // The calls expect no reply. Clearing the table at once means that late signals for these ids
    // find no entry and do nothing.
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        QDBusMessage call
            = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        call << uint(it.key());
        m_bus->connection.call(call, QDBus::NoBlock);
    }
    m_shown.clear();
}

void QmDesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    const auto it = m_shown.constFind(id);
    if (it == m_shown.cend())
        return; // another program's
    // A copy, since a receiver of the signal may call closeAll() and so empty the table. The entry
    // itself stays until the server reports the notification closed.
    const QVariantMap userInfo = it.value();
    qmLog().info(QStringLiteral("#notify action %1").arg(action));
    Q_EMIT actionInvoked(action, userInfo);
}

// An id that is not in the table, such as another program's, is simply ignored. The reason for
// closing plays no part.
void QmDesktopNotifications::onNotificationClosed(uint id, uint)
{
    m_shown.remove(id);
}
