#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class ZEBelvoraLibrary;
class QmOperationQueue;

// The library's modules: the parts that live above src/library (import, watched folders, export,
// report, the local web server) are made through factories the application installs at start-up
// (qmSetLibraryModuleFactories); the library declares here what it needs of them. A factory that is
// not installed makes nothing, except the import module, whose default holds just the import queue.
//
// Threads: the library makes, starts and drops its modules on the GUI thread. The library holds
// each module strongly while it is open; a module holds the library only weakly.

// The import manager. It owns the import queue, which also runs library copies and sample PDFs.
class ZEImportModule
{
public:
    virtual ~ZEImportModule() = default;
    // The import queue: named "<application id>.importQueue", made suspended with at most one
    // operation at a time; the start-up sequence resumes it with four. Operations on it check
    // ZEBelvoraLibrary::isClosingOrClosed() (or their own cancel flag) before each item.
    virtual QmOperationQueue &importQueue() = 0;
    // Close step: forget the library (the module may outlive it while its queue drains).
    virtual void detachLibrary() { }
    // The uids of the documents that imports still on the queue have made and not finished (the
    // close drops them: a half-made document must not outlive its import).
    virtual QStringList unfinishedDocuments() const { return {}; }
    // Whether importUrls() imports anything (the queue-only module does not).
    virtual bool canImportUrls() const { return false; }
    // Files, folders and web addresses the user chose, as one manual import session.
    virtual void importUrls(const QList<QUrl> &urls) { (void)urls; }
    // Start-up, before the queue runs: imports the last run left unfinished (the process ended
    // while they ran) are queued again or told, and their documents without a file removed.
    virtual void finishInterruptedImports() { }
};

// The queue-only import module used until the import pipeline installs its own.
class ZEMinimalImport : public ZEImportModule
{
public:
    ZEMinimalImport();
    ~ZEMinimalImport() override;
    QmOperationQueue &importQueue() override { return *m_queue; }

private:
    std::unique_ptr<QmOperationQueue> m_queue;
};
// Makes a queue as the import module needs it (name, suspended, one at a time, low priority).
std::unique_ptr<QmOperationQueue> qmMakeImportQueue();

// The watched folders of the library.
class ZESourcesModule
{
public:
    virtual ~ZESourcesModule() = default;
    virtual bool startAll() = 0; // nothing when started already; false when the library is not ready
    virtual QStringList sourceFilePaths() const = 0; // the active watched folders
    virtual void close() = 0; // stop watching, end folder access
};

// Export driver and report entry: the library only makes and drops them.
class ZEExportModule
{
public:
    virtual ~ZEExportModule() = default;
};
class ZEReportModule
{
public:
    virtual ~ZEReportModule() = default;
};

// The local HTTP server of the library, made on the first ask for its port.
class QmWebServerModule
{
public:
    virtual ~QmWebServerModule() = default;
    virtual int port() const = 0; // 0 or below when it could not start
    // The per-run token every asset address must carry; empty when the server needs none.
    virtual QString token() const { return {}; }
    virtual void stop() = 0;
};

struct ZELibraryModuleFactories {
    std::function<std::shared_ptr<ZEImportModule>(ZEBelvoraLibrary &)> importModule;
    std::function<std::shared_ptr<ZESourcesModule>(ZEBelvoraLibrary &)> sources;
    std::function<std::shared_ptr<ZEExportModule>(ZEBelvoraLibrary &)> exporter;
    std::function<std::shared_ptr<ZEReportModule>(ZEBelvoraLibrary &)> report;
    std::function<std::shared_ptr<QmWebServerModule>(ZEBelvoraLibrary &)> webServer;
    // Hands import requests that came while no library was ready to the new import module
    // (its queue is still suspended).
    std::function<void(ZEBelvoraLibrary &, ZEImportModule &)> processPendingImports;
    // Fills a sample library from its work list on its first opening.
    std::function<void(ZEBelvoraLibrary &)> processPendingFakeData;
    // The version-1 layout: asks whether to migrate (and migrates). Called during the read, which
    // then ends without an error shown.
    std::function<void(const QUrl &packageUrl)> askToMigrateOldLibrary;
};
// Installs the factories (GUI thread, before the first library opens); replaces earlier ones.
void qmSetLibraryModuleFactories(ZELibraryModuleFactories factories);
const ZELibraryModuleFactories &qmLibraryModuleFactories();
