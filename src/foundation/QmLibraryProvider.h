#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// What foundation code reads of a library (its default currency and shared settings such as
// "sReferenceCounter" or "sFeatureDateFormatMDY"). Foundation sits below the library document, so
// each open library hands its own environment to its contexts (QmLibraryEnvironment below), and
// code working on a record of that library reads that library's provider. Code without a record
// reads the innermost QmLibraryScope of its thread, else the process's hook, which only the
// application installs (for the library it shows); without either there is no provider.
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

// Installs the hook (an empty function removes it): the application's choice of library for code
// that has neither a record nor a scope. Any thread.
void qmSetLibraryProviderHook(QmLibraryProviderHook hook);
// The provider of the innermost scope on this thread, else the hook's, else nullptr. The provider
// stays valid while the caller holds it. Any thread.
std::shared_ptr<const QmLibraryProvider> qmCurrentLibraryProvider();

// The services one open library offers to the layers below it. The library document implements it
// and puts a weak reference into the root user info of its contexts, so that several libraries
// open in one process (simulated devices in tests) never read each other's state. Higher layers
// reach their own interfaces of the same object by dynamic_pointer_cast (the asset library).
// Thread-safe.
class QmLibraryEnvironment
{
public:
    virtual ~QmLibraryEnvironment() = default;
    // The library's provider; none once it is closing.
    virtual std::shared_ptr<const QmLibraryProvider> libraryProvider() const = 0;
};
using QmLibraryEnvironmentRef = std::weak_ptr<QmLibraryEnvironment>;
Q_DECLARE_METATYPE(QmLibraryEnvironmentRef)

// While it lives, qmCurrentLibraryProvider() on this thread answers this provider (also none, when
// the library it stands for has none): for foundation code called on behalf of one library's
// record (tokens of a file name template). Scopes nest; not to be moved between threads.
class QmLibraryScope
{
public:
    explicit QmLibraryScope(std::shared_ptr<const QmLibraryProvider> provider);
    ~QmLibraryScope();
    QmLibraryScope(const QmLibraryScope &) = delete;
    QmLibraryScope &operator=(const QmLibraryScope &) = delete;
    const std::shared_ptr<const QmLibraryProvider> &provider() const { return m_provider; }

private:
    std::shared_ptr<const QmLibraryProvider> m_provider;
    QmLibraryScope *m_outer;
};
