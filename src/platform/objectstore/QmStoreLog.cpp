#include "platform/objectstore/QmStoreLog.h"

#include <QDebug>

void qmStoreWarning(const QString &message)
{
    qWarning().noquote() << message;
}

void qmStoreError(const QString &message)
{
    qCritical().noquote() << message;
}
