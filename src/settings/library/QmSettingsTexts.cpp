/*
 * Loads the English and German settings texts from the embedded resource into the localization
 * tables, once per run.
 */
#include "settings/library/QmSettingsTexts.h"

#include "uikit/ZELocalization.h"

// Stays outside any namespace, as Q_INIT_RESOURCE requires.
static void initSettingsResources()
{
    Q_INIT_RESOURCE(settings_library);
}

void qmInstallSettingsTexts()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    initSettingsResources();
    for (const QString &language : { QStringLiteral("en"), QStringLiteral("de") })
        ZELocalization::addEntries(language,
            ZELocalization::readTableFile(QStringLiteral(":/settings/translations/%1.json").arg(language)));
}
