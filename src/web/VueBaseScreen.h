#pragma once

// The native side of one web screen, without the web view: its REST router, script bridge, plugin
// manager, the set of record uids changed since the page last asked, and the screen's life (set-up,
// visibility, one clean-up). The view (web/ui) owns a screen, gives its bridge an evaluator and
// feeds it the page's messages and requests; tests drive it directly.
//
// Record changes (qm_didUpdateRecords, user info "uids": a list of texts; anything else is
// ignored) are collected in the set and announced by one "updatesAvailable" event per 0.1 s burst;
// the page then fetches them with "GET_/updates", which drains the set.
//
// What only a view can do (panels, the window) comes through `Host`, set by the view; without it
// the files plugin's panel requests fail with "Fail".
//
// Threads: GUI thread, except the change set (any thread, under its lock) and library(), which
// the router's works call from their threads.

#include "web/AppRESTHandler.h"
#include "web/QmPlugin.h"
#include "web/WebViewBridge.h"

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QmDebouncer;
class QmDefaults;
class QmNotificationObserver;
class ZEBelvoraLibrary;

class VueBaseScreen : public QObject
{
    Q_OBJECT
public:
    // library: the screen's own library (none: the open one, currentLibrary()). defaults: where
    // "WebappUseLocalhost" and the device id are read (none: the application's).
    explicit VueBaseScreen(std::weak_ptr<ZEBelvoraLibrary> library = {}, QmDefaults *defaults = nullptr,
        QObject *parent = nullptr);
    ~VueBaseScreen() override;

    // The screen's route, appended as the URL fragment ("#/dashboard"); empty for the plain app.
    virtual QString route() const { return {}; }
    // app-http://localhost:8080/index.html (or, with the debug-only development setting,
    // http://localhost:8080/index.html) followed by the route.
    QUrl startURL() const;
    bool usesDevOrigin() const;

    // Installs the standard plugins (records, files, environment, tree), the "rest" bridge command
    // and the change observer. Subclasses call it first.
    virtual void setupWebView();
    // Sends "ready" with NativeInfo (osVersion "1", clientId "1", deviceId).
    virtual void setupViewVisible();
    virtual void cleanupViewVisible() { }
    // Once: drops bridge, observers, queued REST work, plugins and the change set.
    virtual void performCleanup();
    bool didPerformCleanup() const { return m_didPerformCleanup; }

    AppRESTHandler *rest() const { return m_rest.get(); }
    WebViewBridge *bridge() const { return m_bridge.get(); }
    QmPluginManager &pm() { return m_pm; }
    QmDefaults &defaults() const;
    std::shared_ptr<ZEBelvoraLibrary> library() const;

    // The change set.
    void addChanged(const QStringList &uids);
    QStringList takeChanged();
    void putBackChanged(const QStringList &uids);
    int changedCount() const;

    struct Host {
        // An open panel for one file of the given MIME types (empty: any); done gets the path or none.
        std::function<void(const QStringList &accept, std::function<void(std::optional<QString>)> done)> chooseFile;
        // A save panel proposing the name; done gets the path or none.
        std::function<void(const QString &name, std::function<void(std::optional<QString>)> done)> chooseSavePath;
    };
    Host host;

protected:
    void emitUpdatesAvailable();

private:
    void handleRestCommand(const std::optional<QString> &value);

    std::weak_ptr<ZEBelvoraLibrary> m_library;
    QmDefaults *m_defaults;
    QmPluginManager m_pm;
    std::unique_ptr<AppRESTHandler> m_rest;
    std::unique_ptr<WebViewBridge> m_bridge;
    std::unique_ptr<QmNotificationObserver> m_observer;
    std::unique_ptr<QmDebouncer> m_debounceChanges;
    mutable QMutex m_changedLock;
    QSet<QString> m_changed;
    bool m_didPerformCleanup = false;
};
