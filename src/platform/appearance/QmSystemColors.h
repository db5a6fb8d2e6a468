#pragma once

// Light or dark, and the interface's colours as CSS texts, for the web screens, which style their
// pages like the native interface and switch with it.
//
// Dark: the desktop portal's org.freedesktop.appearance color-scheme is 1 ("prefer dark"); else
// the application palette's window colour is dark (lightness below one half).
//
// Thread: GUI thread (they read the application palette).

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <optional>

class QDBusVariant;

enum class QmAppearance { light, dark };

bool qmIsDarkAppearance();

namespace QmSystemColors
{

// The 67 colour names, in their fixed order (the dictionary's keys).
const QStringList &colorNames();
// Name -> CSS colour for the appearance; none = the effective one. The effective appearance takes
// the application palette; the other one a built-in palette of that kind. Names without a colour
// are left out (logged once each).
QVariantMap currentColorsDict(std::optional<QmAppearance> appearance = std::nullopt);
// One named colour for the appearance; an invalid QColor for an unknown name.
QColor color(const QString &name, std::optional<QmAppearance> appearance = std::nullopt);
// "#rrggbb" (lower-case) when opaque, else "rgba(r, g, b, a.aaa)"; components rounded half away
// from zero (0.5 -> 128); none for an invalid colour.
std::optional<QString> cssColor(const QColor &color);
// "dark" or "light".
QString appearanceName();
// The built-in palette of an appearance.
QPalette builtInPalette(QmAppearance appearance);

} // namespace QmSystemColors

// Watches for switches between light and dark: application palette changes and the portal's
// SettingChanged signal. 0.1 s after a notice that really changes the state it emits switched()
// and posts qm_interfaceThemeDidChange (object none, userInfo {"dark": bool}); notices that change
// nothing are ignored. One per process (shared()); made on first use on the GUI thread.
class QmAppearanceMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSettleMs = 100;
    static QmAppearanceMonitor &shared();

    bool isDark() const;
    // The portal's color-scheme (0 none, 1 dark, 2 light); fed by D-Bus, settable by tests.
    void setPortalColorScheme(int value);
    int portalColorScheme() const { return m_portalScheme; }

Q_SIGNALS:
    void switched(bool dark);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void portalSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    QmAppearanceMonitor();
    void noticeChange();

    int m_portalScheme = 0;
    bool m_lastIsDark = false;
    bool m_announcedDark = false;
    QTimer m_settle;
};

// Calls the handler with the dark state and the colour dictionary after each switch between light
// and dark (through QmAppearanceMonitor). Releasing the observer ends the registration: a switch
// still settling then calls nothing. GUI thread.
class QmAppearanceObserver : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(bool dark, const QVariantMap &colors)>;
    explicit QmAppearanceObserver(Handler handler, QObject *parent = nullptr);

private:
    Handler m_handler;
};
