#include "platform/objectstore/QmStoreLog.h"

#include "foundation/QmLogger.h"

void qmStoreInfo(const QString &message)
{
    qmLog().info(message);
}

void qmStoreWarning(const QString &message)
{
    qmLog().warning(message);
}

void qmStoreError(const QString &message)
{
    qmLog().error(message);
}
