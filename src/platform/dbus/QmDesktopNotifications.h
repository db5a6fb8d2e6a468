#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>

// The program's user notifications on the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Each notification keeps the user information
// it was posted with; a click (the action "default") or one of its actions comes back as
// actionInvoked with that information. Notifications of other programs are ignored. Without a
// session bus or a server nothing is shown (logged).
//
// Thread: GUI thread; the signals arrive there.
class QmDesktopNotifications : public QObject
{
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kDefaultAction = QStringLiteral("default");

    struct Notification {
        QString title; // the summary line
        QString subtitle; // the first line of the body
        QString body;
        // Identifier and label of each button, besides the click on the notification itself.
        QList<QPair<QString, QString>> actions;
        QVariantMap userInfo; // handed back with actionInvoked, never shown
        bool sound = true;
        QImage image; // a thumbnail, sent as pixels (the "image-data" hint), never as a file

    };

    // busAddress: a private bus (tests); empty: the session bus.
    explicit QmDesktopNotifications(const QString &busAddress = {}, QObject *parent = nullptr);
    ~QmDesktopNotifications() override;

    // Shows the notification without waiting for the server; shown, when given, receives the
    // server's id, or 0 when it could not be shown. Title and body are plain text: the body is
    // escaped for the server's markup unless the server said it reads none.
    void post(const Notification &notification, std::function<void(quint32 id)> shown = {});
    // Withdraws every notification of ours still shown.
    void closeAll();
    int shownCount() const { return int(m_shown.size()); }
    // Whether the server has answered which capabilities it has (bodies are escaped until then).
    bool capabilitiesRead() const { return m_capabilitiesRead; }

Q_SIGNALS:
    // action: "default" for a click on the notification, else the action's identifier.
    void actionInvoked(const QString &action, const QVariantMap &userInfo);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Bus;
    Bus *m_bus;
    QHash<quint32, QVariantMap> m_shown;
    bool m_bodyMarkup = true; // until the server's capabilities say otherwise
    bool m_capabilitiesRead = false;
};
