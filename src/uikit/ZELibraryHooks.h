#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

// The interface kit sits below the library document, so it reaches the open library only through
// these hooks, which the library module installs at start-up. Without them installed there is no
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
    struct Hooks {
        // The open library document, or nullptr.
        std::function<QObject *()> currentLibrary;
        // A library's default currency code (ISO 4217).
        std::function<QString(QObject *library)> currency;
        // A value of a library's shared settings record by key ("sFeatureDateFormatMDY").
        std::function<QVariant(QObject *library, const QString &key)> setting;
    };

    static void install(Hooks hooks);
    static void reset();

    static QObject *currentLibrary();
    // The library's currency, "USD" when there is no library or no answer.
    static QString currency(QObject *library);
    static QString currentCurrency() { return currency(currentLibrary()); }
    static QVariant setting(QObject *library, const QString &key);
    // sFeatureDateFormatMDY of the current library: dates are written month first.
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
