#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// What foundation code reads of the open library (its default currency and shared settings such
// as "sReferenceCounter" or "sFeatureDateFormatMDY"). Foundation sits below the library document,
// so the library module installs a hook that answers the open library's provider; without a hook,
// or while no library is open, there is no provider (as when no library is open).
class QmLibraryProvider
{
public:
    virtual ~QmLibraryProvider() = default;
    // The library's default currency code (ISO 4217), "USD" when the library has none.
    virtual QString currency() const = 0;
    // A value of the library's shared settings record by key; an invalid QVariant when unset or
    // when the library is closing.
    virtual QVariant sharedSetting(const QString &key) const = 0;
};

// Answers the open library's provider or nullptr. Must be callable from any thread and must not
// block on the main thread.
using QmLibraryProviderHook = std::function<std::shared_ptr<const QmLibraryProvider>()>;

// Installs the hook (an empty function removes it). Any thread.
void qmSetLibraryProviderHook(QmLibraryProviderHook hook);
// The open library's provider, or nullptr when no hook is installed or no library is open. The
// provider stays valid while the caller holds it. Any thread.
std::shared_ptr<const QmLibraryProvider> qmCurrentLibraryProvider();
