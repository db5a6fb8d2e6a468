#include "app/QmInterfaceTexts.h"

#include "uikit/ZELocalization.h"

void qmInstallInterfaceTexts()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    Q_INIT_RESOURCE(localizable);
    for (const QString &language : { QStringLiteral("en"), QStringLiteral("de") })
        ZELocalization::addEntries(
            language, ZELocalization::readTableFile(QStringLiteral(":/localizable/%1.json").arg(language)));
    ZELocalization::installTranslator();
}
