#pragma once

// The environment plugin: "GET_/env" answers, and the event "updateEnv" pushes (at set-up and on
// each switch between light and dark), the BridgeEnvResponse of this device, library and locale.
//
// Dark mode and the colours come from the appearance layer (tests may install a hook for dark);
// a switch is reported by its observer and sent only when the dark state differs from the last one
// sent.

#include "web/BridgeRecords.h"
#include "web/QmPlugin.h"

#include <QLocale>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// What the record takes from outside the locale.
struct QmEnvSources {
    QString did;
    QString cid;
    std::optional<QString> libraryCurrency; // sCurrency of the library, when set
    bool dark = false;
    QVariantMap systemColors;
};

// The record for a locale: language "en", region "US", currency "USD", "." and "," where the
// locale has none (the C locale); firstDayOfWeek 1 for Sunday .. 7 for Saturday.
BridgeEnvResponse qmBridgeEnv(const QLocale &locale, const QmEnvSources &sources);
// False when the short time text holds the AM symbol; else true exactly when it lacks the PM one.
bool qmUses24HourClock(const QString &shortTime, const QString &am, const QString &pm);
bool qmUses24HourClock(const QLocale &locale);

// Dark appearance: the installed test, else the appearance layer's.
void qmSetWebDarkAppearanceHook(std::function<bool()> isDark);
bool qmWebIsDarkAppearance();
// Named colours of the interface as CSS colour texts.
QVariantMap qmWebSystemColors();

class PluginEnv : public QmPlugin
{
public:
    explicit PluginEnv(VueBaseScreen *context);
    ~PluginEnv() override;
    void setupPlugin() override;

    BridgeEnvResponse envRecord() const;
    // Sends "updateEnv" when the dark state differs from the one last sent (or always with force).
    void appearanceMayHaveChanged(bool force = false);

private:
    std::unique_ptr<QObject> m_appearanceObserver;
    bool m_lastDark = false;
};
