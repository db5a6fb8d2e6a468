#include "QmSupportActions.h"

#include "QmCrashReporting.h"
#include "platform/appearance/QmSystemColors.h"

void qmInstallSupportActions()
{
    qmInstallSupportTexts();
    QmAppearanceMonitor::shared();
}
