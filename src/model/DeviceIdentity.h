#pragma once

#include <QString>

class QmDefaults;

// This device's identity, the same for every library it opens.
//
// The device id is a record uid kept in the user default "did"; the first call (or any call after
// the value was removed or emptied) makes and stores a new one. It names this device's local
// settings record in every library. Any thread.
QString deviceId();
QString deviceId(QmDefaults &defaults);

// The login name, "@" and the host name ("Unknown Host" without one).
QString deviceTitle();
// The same from given parts (an empty host name gives "Unknown Host").
QString deviceTitle(const QString &userName, const QString &hostName);
