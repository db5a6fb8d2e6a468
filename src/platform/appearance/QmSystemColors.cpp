/*
 * Resolves named colours from the application palette, a built-in palette or a fixed table, and
 * watches whether the interface is dark. QmAppearanceMonitor combines the desktop portal's colour
 * scheme with the lightness of the palette. Its event filter and its D-Bus slot both lead to
 * noticeChange(), whose timer holds the announcement back until changes settle. Then a signal and
 * a notification go out, and a QmAppearanceObserver passes its handler a freshly built colour map.
 * color() asks the same monitor, so the first lookup may also create it, including a portal read
 * that can block briefly.
 */
#include "platform/appearance/QmSystemColors.h"

#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QMutex>
#include <QSet>

#include <cmath>

namespace
{
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// A value of the portal arrives as a variant, sometimes wrapped in another one.
int schemeFromVariant(QVariant value)
{
    // Peels off one layer per turn, so the depth does not matter: a 1 inside two variants and a
    // plain 1 both give 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const int scheme = value.toInt(&ok);
    // A value that is no number counts as 0, which leaves the decision to the palette in isDark().
    return ok ? scheme : 0;
}

// Asks the portal once, synchronously. No session bus, an error, a timeout or an empty answer all
// end in 0, so the caller needs no separate failure path.
int readPortalScheme()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 0;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    call << kAppearanceNamespace << kColorScheme;
    // At start-up only; a missing portal must not hold the program up.
    const QDBusMessage answer = bus.call(call, QDBus::Block, 500);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return 0;
    return schemeFromVariant(answer.arguments().constFirst());
}

bool paletteIsDark(const QPalette &palette)
{
    // Judges by the window background: the built-in dark window 0x2b has lightness 43/255, about
    // 0.17, and the light one 0xef about 0.94. Exactly 0.5 counts as light.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

QColor withAlpha(QColor color, double alpha)
{
    // Replaces the alpha rather than multiplying it, so transparency the colour already had is
    // lost.
    color.setAlphaF(float(alpha));
    return color;
}

// Fixed colours of our own (light, dark), in the spirit of the platform's named colours.
struct Fixed {
    const char *name;
    // Both values are laid out as 0xAARRGGBB: 0xd9000000 is black at 217/255, about 0.85 opacity.
    QRgb light;
    QRgb dark;
};
constexpr Fixed kFixed[] = {
    { "black", 0xff000000, 0xff000000 },
    { "blue", 0xff0000ff, 0xff0000ff },
    { "brown", 0xff996633, 0xff996633 },
    { "cyan", 0xff00ffff, 0xff00ffff },
    { "darkGray", 0xff555555, 0xff555555 },
    { "gray", 0xff808080, 0xff808080 },
    { "green", 0xff00ff00, 0xff00ff00 },
    { "lightGray", 0xffaaaaaa, 0xffaaaaaa },
    { "magenta", 0xffff00ff, 0xffff00ff },
    { "orange", 0xffff8000, 0xffff8000 },
    { "purple", 0xff800080, 0xff800080 },
    { "red", 0xffff0000, 0xffff0000 },
    { "white", 0xffffffff, 0xffffffff },
    { "yellow", 0xffffff00, 0xffffff00 },
    { "systemBlue", 0xff007aff, 0xff0a84ff },
    { "systemBrown", 0xffa2845e, 0xffac8e68 },
    { "systemCyan", 0xff32ade6, 0xff64d2ff },
    { "systemGray", 0xff8e8e93, 0xff8e8e93 },
    { "systemGreen", 0xff28cd41, 0xff32d74b },
    { "systemIndigo", 0xff5856d6, 0xff5e5ce6 },
    { "systemMint", 0xff00c7be, 0xff63e6e2 },
    { "systemOrange", 0xffff9500, 0xffff9f0a },
    { "systemPink", 0xffff2d55, 0xffff375f },
    { "systemPurple", 0xffaf52de, 0xffbf5af2 },
    { "systemRed", 0xffff3b30, 0xffff453a },
    { "systemTeal", 0xff59adc4, 0xff6ac4dc },
    { "systemYellow", 0xffffcc00, 0xffffd60a },
    { "findHighlight", 0xffffff00, 0xffffff00 },
    { "shadow", 0xff000000, 0xff000000 },
    { "underPageBackground", 0xff969696, 0xff282828 },
    { "windowFrameText", 0xd9000000, 0xd9ffffff },
};

// Looks in the role map first and then in the fixed table, so a name present in both would take
// its palette role. Role colours depend on the palette alone and fixed ones on the dark flag
// alone; callers therefore have to pass a palette and a flag that belong together.
QColor namedColor(const QString &name, const QPalette &p, bool dark)
{
    using R = QPalette::ColorRole;
    // Built on the first call and never deleted, so it stays usable until the process ends. The
    // entries store roles, not colours, which is why a changed palette shows in the next lookup
    // without rebuilding the map.
    static const QHash<QString, std::function<QColor(const QPalette &, bool)>> *roles = [] {
        auto *map = new QHash<QString, std::function<QColor(const QPalette &, bool)>>;
        // Without a group the entry reads the Active colours, whatever state the widget being
        // drawn is in.
        const auto r = [map](const char *n, R role, QPalette::ColorGroup group = QPalette::Active) {
            map->insert(QString::fromLatin1(n), [role, group](const QPalette &p, bool) { return p.color(group, role); });
        };
        // Derives a weaker shade from a role by alpha alone: secondaryLabel is the window text at
        // 0.5, so it follows the text colour in light and dark.
        const auto fade = [map](const char *n, R role, double alpha) {
            map->insert(QString::fromLatin1(n), [role, alpha](const QPalette &p, bool) {
                return withAlpha(p.color(QPalette::Active, role), alpha);
            });
        };
        r("controlAccent", QPalette::Highlight);
        r("controlBackground", QPalette::Base);
        r("control", QPalette::Button);
        r("controlText", QPalette::ButtonText);
        r("disabledControlText", QPalette::ButtonText, QPalette::Disabled);
        r("headerText", QPalette::WindowText);
        r("highlight", QPalette::Light);
        r("keyboardFocusIndicator", QPalette::Highlight);
        r("label", QPalette::WindowText);
        r("link", QPalette::Link);
        r("placeholderText", QPalette::PlaceholderText);
        r("selectedContentBackground", QPalette::Highlight);
        r("selectedControl", QPalette::Highlight);
        r("selectedControlText", QPalette::HighlightedText);
        r("selectedMenuItemText", QPalette::HighlightedText);
        r("selectedTextBackground", QPalette::Highlight);
        r("selectedText", QPalette::HighlightedText);
        r("textBackground", QPalette::Base);
        r("text", QPalette::Text);
        r("textInsertionPoint", QPalette::Text);
        // The unemphasized names read the Inactive group, for which builtInPalette() sets a grey
        // highlight of its own.
        r("unemphasizedSelectedContentBackground", QPalette::Highlight, QPalette::Inactive);
        r("unemphasizedSelectedTextBackground", QPalette::Highlight, QPalette::Inactive);
        r("unemphasizedSelectedText", QPalette::HighlightedText, QPalette::Inactive);
        r("windowBackground", QPalette::Window);
        fade("secondaryLabel", QPalette::WindowText, 0.5);
        fade("tertiaryLabel", QPalette::WindowText, 0.26);
        fade("quaternaryLabel", QPalette::WindowText, 0.1);
        fade("quinaryLabel", QPalette::WindowText, 0.05);
        fade("systemFill", QPalette::WindowText, 0.2);
        fade("secondarySystemFill", QPalette::WindowText, 0.16);
        fade("tertiarySystemFill", QPalette::WindowText, 0.12);
        fade("quaternarySystemFill", QPalette::WindowText, 0.08);
        fade("quinarySystemFill", QPalette::WindowText, 0.05);
        fade("grid", QPalette::WindowText, 0.1);
        fade("separator", QPalette::WindowText, 0.1);
        // A valid colour with alpha 0, unlike the invalid one returned for an unknown name:
        // cssColor() turns it into "rgba(0, 0, 0, 0.000)" instead of nothing.
        map->insert(QStringLiteral("clear"), [](const QPalette &, bool) { return QColor(0, 0, 0, 0); });
        return map;
    }();
    if (const auto it = roles->constFind(name); it != roles->constEnd())
        return (*it)(p, dark);
    for (const Fixed &fixed : kFixed)
        if (name == QLatin1String(fixed.name))
            return QColor::fromRgba(dark ? fixed.dark : fixed.light);
    // An invalid colour marks an unknown name; cssColor() answers nothing for it.
    return {};
}
} // namespace

bool qmIsDarkAppearance()
{
    return QmAppearanceMonitor::shared().isDark();
}

namespace QmSystemColors
{

const QStringList &colorNames()
{
    // These are the names currentColorsDict() exports. A name known to namedColor() but absent
    // here still works in color(), yet is missing from the map. Each piece except the last ends in
    // a space, because the joined text is split at spaces and a lost one would fuse two names.
    static const QStringList names = QStringLiteral(
        "black blue brown clear controlAccent controlBackground control controlText cyan darkGray "
        "disabledControlText findHighlight gray green grid headerText highlight keyboardFocusIndicator label "
        "lightGray link magenta orange placeholderText purple quaternaryLabel quaternarySystemFill quinaryLabel "
        "quinarySystemFill red secondaryLabel secondarySystemFill selectedContentBackground selectedControl "
        "selectedControlText selectedMenuItemText selectedTextBackground selectedText separator shadow systemBlue "
        "systemBrown systemCyan systemFill systemGray systemGreen systemIndigo systemMint systemOrange systemPink "
        "systemPurple systemRed systemTeal systemYellow tertiaryLabel tertiarySystemFill textBackground text "
        "textInsertionPoint underPageBackground unemphasizedSelectedContentBackground "
        "unemphasizedSelectedTextBackground unemphasizedSelectedText white windowBackground windowFrameText yellow")
                                         .split(QLatin1Char(' '));
    return names;
}

QPalette builtInPalette(QmAppearance appearance)
{
    QPalette p;
    const bool dark = appearance == QmAppearance::dark;
    const QColor window = dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xef, 0xef, 0xef);
    const QColor text = dark ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x1e, 0x1e, 0x1e);
    const QColor base = dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xff, 0xff, 0xff);
    const QColor highlight = dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? QColor(0x26, 0x26, 0x26) : QColor(0xf5, 0xf5, 0xf5));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, dark ? QColor(0x3c, 0x3c, 0x3c) : QColor(0xf7, 0xf7, 0xf7));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Light, dark ? QColor(0x50, 0x50, 0x50) : QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::Link, dark ? QColor(0x41, 0x9c, 0xff) : QColor(0x00, 0x68, 0xda));
    p.setColor(QPalette::PlaceholderText, withAlpha(text, 0.5));
    // setColor() without a group sets all three groups, so these group-specific colours must come
    // after the general ones, or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(text, 0.25));
    p.setColor(QPalette::Inactive, QPalette::Highlight, dark ? QColor(0x46, 0x46, 0x46) : QColor(0xdc, 0xdc, 0xdc));
    // The inactive highlight is grey, so the normal text colour goes on it in place of the white
    // used on the active blue.
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    return p;
}

// Without an appearance the colour follows the current one. An invalid result means the name is
// unknown.
QColor color(const QString &name, std::optional<QmAppearance> appearance)
{
    const bool effectiveDark = qmIsDarkAppearance();
    const bool dark = appearance ? *appearance == QmAppearance::dark : effectiveDark;
    // The live palette describes just the current appearance, so the opposite one comes from the
    // built-in palette: asking for dark while the interface is light gives the window colour
    // 0x2b2b2b.
    const QPalette palette = dark == effectiveDark ? QGuiApplication::palette()
                                                   : builtInPalette(dark ? QmAppearance::dark : QmAppearance::light);
    return namedColor(name, palette, dark);
}

QVariantMap currentColorsDict(std::optional<QmAppearance> appearance)
{
    QVariantMap colors;
    for (const QString &name : colorNames()) {
        if (const std::optional<QString> css = cssColor(color(name, appearance))) {
            colors.insert(name, *css);
            continue;
        }
        // Statics shared by all calls, hence the lock: a name that does not resolve is logged once
        // per process, not again at every appearance switch. Such a name is left out of the map.
        static QMutex lock;
        static QSet<QString> reported;
        QMutexLocker locker(&lock);
        if (!reported.contains(name)) {
            reported.insert(name);
            qmLog().info(QStringLiteral("QmSystemColors: Could not get color for name '%1'").arg(name));
        }
    }
    return colors;
}

std::optional<QString> cssColor(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    const QColor rgb = color.toRgb();
    // Rounds to the nearest step, since a float slightly below a whole step would lose one when
    // truncated: 0x1e is stored as 30/255 and must come back as 30.
    const auto component = [](float value) { return int(std::lround(double(value) * 255.0)); };
    const int r = component(rgb.redF());
    const int g = component(rgb.greenF());
    const int b = component(rgb.blueF());
    const double alpha = rgb.alphaF();
    // Opaque colours use the short hex form, which has no alpha: 0x007aff gives "#007aff". Text
    // 0x1e1e1e at half opacity gives "rgba(30, 30, 30, 0.500)".
    if (alpha >= 1.0)
        return QString::asprintf("#%02x%02x%02x", r, g, b);
    // QString::number writes a point whatever the locale.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(r).arg(g).arg(b).arg(QString::number(alpha, 'f', 3));
}

QString appearanceName()
{
    return qmIsDarkAppearance() ? QStringLiteral("dark") : QStringLiteral("light");
}

} // namespace QmSystemColors

QmAppearanceMonitor &QmAppearanceMonitor::shared()
{
    // Created on first use and never deleted, so the reference stays valid during shutdown too.
    static QmAppearanceMonitor *monitor = new QmAppearanceMonitor;
    return *monitor;
}

QmAppearanceMonitor::QmAppearanceMonitor()
{
    // The order matters: isDark() reads m_portalScheme, and the starting state is then recorded as
    // already announced, so start-up itself triggers no switch.
    m_portalScheme = readPortalScheme();
    m_lastIsDark = isDark();
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    m_announcedDark = m_lastIsDark;
    // Runs once no flip has happened for kSettleMs. It compares with the last announced state, not
    // the previous notice, so light to dark to light within the interval announces nothing.
    connect(&m_settle, &QTimer::timeout, this, [this] {
        const bool dark = m_lastIsDark;
        if (dark == m_announcedDark)
            return; // switched there and back while settling
        // Recorded before the signal, so if a handler runs a nested event loop in which the timer
        // fires again, this switch already counts as announced.
        m_announcedDark = dark;
        Q_EMIT switched(dark);
        QmNotificationCenter::defaultCenter().post(
            qm_interfaceThemeDidChange, nullptr, { { QStringLiteral("dark"), dark } });
    });
    // The monitor is built just once, so its first use has to come after the application object
    // exists; otherwise palette changes would go unnoticed for the whole run.
    if (qApp)
        qApp->installEventFilter(this);
    // The slot is connected by its text signature, which must match the two strings and the
    // variant the signal carries. The compiler does not check this, so renaming the slot or
    // changing its parameters means changing it here as well.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
            SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

bool QmAppearanceMonitor::isDark() const
{
    // A scheme of 1 forces dark whatever the palette says; every other value, including the 0 used
    // for failures, leaves the answer to the palette.
    if (m_portalScheme == 1)
        return true;
    return paletteIsDark(QGuiApplication::palette());
}

void QmAppearanceMonitor::setPortalColorScheme(int value)
{
    m_portalScheme = value;
    noticeChange();
}

bool QmAppearanceMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of other objects too, hence the test of
    // the receiver.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        noticeChange();
    // Returning false lets the event travel on; the filter just listens.
    return false;
}

void QmAppearanceMonitor::portalSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    // The portal sends this signal for other settings as well, so both the namespace and the key
    // have to match.
    if (nameSpace == kAppearanceNamespace && key == kColorScheme)
        setPortalColorScheme(schemeFromVariant(value.variant()));
}

// Both sources of change meet here. The timer restarts when the combined result flips, so a
// palette event and a portal signal for the same switch lead to one announcement.
void QmAppearanceMonitor::noticeChange()
{
    const bool dark = isDark();
    if (dark == m_lastIsDark)
        return; // a notice that changes nothing
    m_lastIsDark = dark;
    m_settle.start();
}

QmAppearanceObserver::QmAppearanceObserver(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    // Passing this object as context ends the connection when the observer is destroyed. The
    // handler is not called with the starting state, just on later switches, and the colour map is
    // built at that moment, so it reflects the new appearance.
    connect(&QmAppearanceMonitor::shared(), &QmAppearanceMonitor::switched, this, [this](bool dark) {
        if (m_handler)
            m_handler(dark, QmSystemColors::currentColorsDict());
    });
}
