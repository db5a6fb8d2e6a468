#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

// The interface kit sits below the library document, so it reaches the open library only through
// a hook that the library module installs at start-up (the document object, for identity), and
// through foundation's QmLibraryProvider (currency and shared settings). Without them there is no
// current library, the default currency is "USD" and every library setting reads as absent.
//
// The library is handed around as a QObject (the document object); the kit compares it only by
// identity and never keeps it strongly.
//
// Thread: the hooks may be set and called from any thread; the library module's functions must
// be callable from any thread as well (currentLibrary() reads a weak reference under a lock).
class ZELibraryHooks
{
public:
    // The open library document, or nullptr.
    static void setCurrentLibraryHook(std::function<QObject *()> hook);
    static void reset();

    static QObject *currentLibrary();
    // The open library's currency (QmLibraryProvider), "USD" when no library is open.
    static QString currentCurrency();
    // A shared setting of the open library; invalid when none is open.
    static QVariant currentSetting(const QString &key);
    // sFeatureDateFormatMDY of the open library: dates are written month first.
    static bool dateFormatMDY();
};

// Anything that works for one library: controllers, windows, screens.
class ZELibraryAware
{
public:
    virtual ~ZELibraryAware() = default;
    // The library this object works on, or nullptr.
    virtual QObject *library() const = 0;
};
