#pragma once

// A web screen on screen: the web view over a screen's native side (VueBaseScreen, owned), its
// engine, the panels the page asks for (file inputs, the files plugin's open and save panels) and
// the visibility hooks (showing sends "ready", hiding lets the screen cancel what waits). Files
// dropped on the page go to the library's drop reader, as anywhere else on the library window; the
// page never sees them. In debug mode (qmDebugMode()) the page's context menu offers "Inspect",
// and F12 or Ctrl+Shift+I open the developer tools in a window of their own; otherwise the page
// has no context menu and no developer tools.
//
// GUI thread.

#include <QPointer>
#include <QWidget>

#include <memory>

class QWebEngineView;
class VueBaseScreen;
class VueScreenEngine;

class QmWebScreenView : public QWidget
{
    Q_OBJECT
public:
    // Takes the screen; its view loads the start page at once.
    explicit QmWebScreenView(std::unique_ptr<VueBaseScreen> screen, QWidget *parent = nullptr);
    ~QmWebScreenView() override;

    VueBaseScreen *screen() const { return m_screen.get(); }
    QWebEngineView *webView() const { return m_view; }
    VueScreenEngine *engine() const { return m_engine.get(); }

    // A fresh load of the start page.
    Q_INVOKABLE void doReloadPage(QObject *sender = nullptr);
    // Debug mode: shows the developer tools window (made on first use); otherwise nothing.
    Q_INVOKABLE void showDevTools();
    QWebEngineView *devToolsView() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    std::unique_ptr<VueBaseScreen> m_screen;
    std::unique_ptr<VueScreenEngine> m_engine;
    QWebEngineView *m_view = nullptr;
    QPointer<QWebEngineView> m_devTools;
    bool m_visible = false;
};

// The web application in the library window's place (the "ReplaceClassic" setting).
QWidget *qmMakeWebAppView(const std::shared_ptr<class ZEBelvoraLibrary> &library);
