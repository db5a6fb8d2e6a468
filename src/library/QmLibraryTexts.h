#pragma once

#include <QString>

#include <functional>

// The texts of the library document that users see ("library.error.*", "overlay.loading.*",
// "l.closeButImport", "error.alert.*"), by dotted key. The user interface installs its key table
// as the localizer; without one, or for a key it does not know, the English text built in here is
// used, and a key that is none stays as it is. Any thread.
QString qmLibraryText(const QString &key);

// Installs (or with an empty function removes) the lookup of the user interface: it answers the
// translation of a key, or a null QString when it has none. Thread-safe.
using QmLibraryLocalizer = std::function<QString(const QString &key)>;
void qmSetLibraryLocalizer(QmLibraryLocalizer localizer);
