#include "model/DeviceIdentity.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmUID.h"

#include <QMutex>
#include <QSysInfo>
#include <QtGlobal>

#include <pwd.h>
#include <unistd.h>

namespace
{
const QString kDidKey = QStringLiteral("did");

QString loginName()
{
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}
} // namespace

QString deviceId(QmDefaults &defaults)
{
    // Two threads asking at once on a fresh profile must agree on one id.
    static QMutex lock;
    QMutexLocker locker(&lock);
    const QString stored = defaults.stringValue(kDidKey);
    if (!stored.isEmpty())
        return stored;
    const QString id = qmUUID();
    defaults.setString(kDidKey, id);
    return id;
}

QString deviceId()
{
    return deviceId(QmDefaults::standard());
}

QString deviceTitle(const QString &userName, const QString &hostName)
{
    return userName + QLatin1Char('@') + (hostName.isEmpty() ? QStringLiteral("Unknown Host") : hostName);
}

QString deviceTitle()
{
    return deviceTitle(loginName(), QSysInfo::machineHostName());
}
