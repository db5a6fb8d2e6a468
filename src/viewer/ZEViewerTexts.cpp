#include "viewer/ZEViewerTexts.h"

#include "uikit/ZELocalization.h"

#include <QString>

static void initViewerResources()
{
    Q_INIT_RESOURCE(viewer);
}

void qmInstallViewerTexts()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    initViewerResources();
    for (const QString &language : { QStringLiteral("en"), QStringLiteral("de") })
        ZELocalization::addEntries(language,
            ZELocalization::readTableFile(QStringLiteral(":/viewer/translations/%1.json").arg(language)));
}
