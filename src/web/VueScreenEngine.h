#pragma once

// Joins a screen's native side (VueBaseScreen) to its web engine: the page's REST requests reach
// the screen's router, its channel messages the screen's bridge (with the page's origin), the
// bridge's events run as scripts in the page, and links that leave the application go to the
// desktop opener (openURL: http, https and mailto only). No widgets: the view wraps the page.
// GUI thread.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QmWebEngineHost;
class VueBaseScreen;

class VueScreenEngine : public QObject
{
    Q_OBJECT
public:
    // contentFolder: the built web application (empty: qmWebContentFolder()); without one the
    // start page cannot load and "WebContent not found" is logged.
    VueScreenEngine(VueBaseScreen *screen, QString contentFolder = {}, QObject *parent = nullptr);
    ~VueScreenEngine() override;

    QmWebEngineHost *host() const { return m_host.get(); }
    void loadStartPage();
    // Where external links go (default: openURL).
    std::function<void(const QUrl &)> openExternally;
    // A file input's panel (installed by the view); none: no selection.
    std::function<QStringList(bool multiple, const QStringList &accept)> chooseFiles;

private:
    QPointer<VueBaseScreen> m_screen;
    std::unique_ptr<QmWebEngineHost> m_host;
};
