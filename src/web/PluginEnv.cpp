/*
 * Collects what a page needs to know about its surroundings, from device and client ids to locale
 * formats and colours, into one environment record. The plugin gathers the live sources in
 * envRecord() and hands them to qmBridgeEnv(), which works only from its arguments and fills gaps
 * with defaults. The record leaves in two ways: as the answer to the page's env request, built on
 * the GUI thread, and as an "updateEnv" event when the appearance flips between dark and light. A
 * process-wide hook can override the dark check.
 */
#include "web/PluginEnv.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DeviceIdentity.h"
#include "platform/appearance/QmSystemColors.h"
#include "sync/QmSyncManager.h"
#include "web/VueBaseScreen.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QTime>

namespace
{
std::function<bool()> &darkHook()
{
    static std::function<bool()> hook;
    return hook;
}

QString css(const QColor &c)
{
    // Opaque colours become "#rrggbb". Others carry alpha as a fraction with three decimals: an
    // alpha of 128 is 128/255 and gives 0.502.
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

} // namespace

// Passing an empty function returns the decision to the system's appearance.
void qmSetWebDarkAppearanceHook(std::function<bool()> isDark)
{
    darkHook() = std::move(isDark);
}

bool qmWebIsDarkAppearance()
{
    // The hook comes first, so it also decides in a process without a GUI application, which
    // otherwise counts as light.
    if (darkHook())
        return darkHook()();
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return qmIsDarkAppearance();
}

QVariantMap qmWebSystemColors()
{
    // The palette below belongs to QGuiApplication, so a process without one gets an empty map.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    QVariantMap colors = QmSystemColors::currentColorsDict();
    // The platform's own colours win; the palette stands in only when they are empty.
    if (!colors.isEmpty())
        return colors;
    const QPalette p = QGuiApplication::palette();
    return { { QStringLiteral("windowBackgroundColor"), css(p.color(QPalette::Window)) },
        { QStringLiteral("controlBackgroundColor"), css(p.color(QPalette::Base)) },
        { QStringLiteral("alternatingContentBackgroundColor"), css(p.color(QPalette::AlternateBase)) },
        { QStringLiteral("labelColor"), css(p.color(QPalette::WindowText)) },
        { QStringLiteral("textColor"), css(p.color(QPalette::Text)) },
        { QStringLiteral("secondaryLabelColor"), css(p.color(QPalette::PlaceholderText)) },
        { QStringLiteral("controlAccentColor"), css(p.color(QPalette::Highlight)) },
        { QStringLiteral("selectedTextColor"), css(p.color(QPalette::HighlightedText)) },
        { QStringLiteral("linkColor"), css(p.color(QPalette::Link)) },
        { QStringLiteral("separatorColor"), css(p.color(QPalette::Mid)) } };
}

bool qmUses24HourClock(const QString &shortTime, const QString &am, const QString &pm)
{
    // QString::contains() is true for an empty text, so without the emptiness checks a locale
    // without AM and PM symbols would count as 12-hour. "2:05 PM" with "PM" gives false, "14:05"
    // gives true.
    if (!am.isEmpty() && shortTime.contains(am))
        return false;
    return pm.isEmpty() || !shortTime.contains(pm);
}

bool qmUses24HourClock(const QLocale &locale)
{
    // An afternoon time, so a 12-hour format shows its PM symbol.
    return qmUses24HourClock(locale.toString(QTime(14, 5), QLocale::ShortFormat), locale.amText(), locale.pmText());
}

BridgeEnvResponse qmBridgeEnv(const QLocale &locale, const QmEnvSources &sources)
{
    BridgeEnvResponse r;
    r.did = sources.did;
    r.cid = sources.cid;
    // The C locale names no real country or language, so currency, language and region are left
    // empty for it and fall to USD, en and US below.
    const bool c = locale.language() == QLocale::C;
    const QString localeCurrency = c ? QString() : locale.currencySymbol(QLocale::CurrencyIsoCode);
    // The library's currency goes first, then the locale's ISO code, then USD.
    r.currencyCode = sources.libraryCurrency && !sources.libraryCurrency->isEmpty()
        ? *sources.libraryCurrency
        : (localeCurrency.isEmpty() ? QStringLiteral("USD") : localeCurrency);
    r.locale = locale.name();
    const QString language = c ? QString() : QLocale::languageToCode(locale.language());
    r.language = language.isEmpty() ? QStringLiteral("en") : language;
    const QString region = c || locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());
    r.region = region.isEmpty() ? QStringLiteral("US") : region;
    r.decimalSeparator = locale.decimalPoint().isEmpty() ? QStringLiteral(".") : locale.decimalPoint();
    r.groupingSeparator = locale.groupSeparator().isEmpty() ? QStringLiteral(",") : locale.groupSeparator();
    // Monday 1 becomes 2 and Saturday 6 becomes 7, while Sunday 7 leaves remainder 0 and becomes
    // 1.
    r.firstDayOfWeek = int(locale.firstDayOfWeek()) % 7 + 1; // Qt: Monday 1 .. Sunday 7
    r.uses24HourClock = qmUses24HourClock(locale);
    r.appearanceIsLiquidGlass = false;
    r.appearanceMode = sources.dark ? QStringLiteral("dark") : QStringLiteral("light");
    r.systemColors = sources.systemColors;
    return r;
}

PluginEnv::PluginEnv(VueBaseScreen *context) : QmPlugin(QStringLiteral("PluginEnv"), context) { }

PluginEnv::~PluginEnv() = default;

BridgeEnvResponse PluginEnv::envRecord() const
{
    VueBaseScreen *screen = context();
    // Without a screen the record can still be built, from the current library and the default
    // device id.
    const auto library = screen ? screen->library() : currentLibrary();
    QmEnvSources s;
    s.did = screen ? deviceId(screen->defaults()) : deviceId();
    if (library && library->sync())
        s.cid = library->sync()->localClientId();
    if (library) {
        const QVariant currency = library->sharedSetting(QStringLiteral("sCurrency"));
        // A setting of another type or an empty text is ignored, which leaves the choice to the
        // locale.
        if (currency.metaType().id() == QMetaType::QString && !currency.toString().isEmpty())
            s.libraryCurrency = currency.toString();
    }
    s.dark = qmWebIsDarkAppearance();
    s.systemColors = qmWebSystemColors();
    return qmBridgeEnv(QLocale(), s);
}

void PluginEnv::appearanceMayHaveChanged(bool force)
{
    const bool dark = qmWebIsDarkAppearance();
    // Repeated notices with the same mode send nothing; the comparison looks at dark or light
    // alone, not at the single colours. Force skips it for the first call, when there is no
    // earlier mode to compare with.
    if (!force && dark == m_lastDark)
        return;
    m_lastDark = dark;
    if (!force)
        qmLog().debug(QStringLiteral("#web Appearance changed to ") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    // The mode is remembered above even when there is no bridge to send through.
    if (VueBaseScreen *screen = context(); screen && screen->bridge())
        screen->bridge()->emit(QStringLiteral("updateEnv"), envRecord());
}

void PluginEnv::setupPlugin()
{
    VueBaseScreen *screen = context();
    if (!screen)
        return;
    const std::weak_ptr<PluginEnv> weak = weakSelf<PluginEnv>();
    // The plugin owns the observer, so a strong pointer in its callback would form a cycle and
    // keep both alive. The callback's arguments are unused, as the mode is asked for anew, hook
    // included.
    m_appearanceObserver = std::make_unique<QmAppearanceObserver>([weak](bool, const QVariantMap &) {
        if (const auto plugin = weak.lock())
            plugin->appearanceMayHaveChanged();
    });
    screen->rest()->add(QStringLiteral("GET_/env"), [weak](const std::shared_ptr<AppRESTOperation> &op) {
        // The record reads the screen, the library and the palette, which belong to the GUI
        // thread. The plugin is locked only there, as it may go while the call waits.
        qmRunOnMainThread([weak, op] {
            const auto plugin = weak.lock();
            if (!plugin) {
                op->responseError(QStringLiteral("Failed to encode env"), 404);
                return;
            }
            op->respondJSON(encodeJSONData(plugin->envRecord()));
        });
    });
    // Sets the remembered mode and sends the first environment without waiting for a change.
    appearanceMayHaveChanged(true);
}
