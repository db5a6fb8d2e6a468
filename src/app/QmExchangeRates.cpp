#include "QmExchangeRates.h"

#include "import/ZEImportOperation.h"
#include "model/DocumentSchema.h"
#include "viewer/rates/ZEExchangeRate.h"

void qmInstallExchangeRates()
{
    qmSetExchangeRateUpdater([](DocumentSchema *doc) { ZEExchangeRate::shared().asyncUpdateExchangeRateForDocument(doc); });
    qmSetExchangeRateFromCache([](DocumentSchema *doc) { return ZEExchangeRate::shared().updateExchangeRateFromCache(doc); });
}
