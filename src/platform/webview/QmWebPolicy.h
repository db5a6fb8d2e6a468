#pragma once

// What a web screen may load and where its links go. The web application runs under one origin,
// "app-http://localhost:8080" (its files, served by QmWebContentScheme); its REST requests go to
// "app-rest://" (any host). The development server "http://localhost:8080" counts as the app's
// origin only when the screen was made with devOrigin (the debug-mode setting).
//
// Plain functions without the web engine; any thread.

#include <QString>
#include <QUrl>

inline constexpr int kQmWebAppPort = 8080;
QString qmWebAppScheme(); // "app-http"
QString qmWebRestScheme(); // "app-rest"
QUrl qmWebAppStartURL(); // app-http://localhost:8080/index.html
QUrl qmWebAppDevStartURL(); // http://localhost:8080/index.html

// Whether url belongs to the web application's own origin (frames, the bridge's messages).
bool qmIsWebAppOrigin(const QUrl &url, bool devOrigin);

enum class QmWebNavigation {
    Allow, // load in the view
    OpenExternally, // http, https or mailto to another place: the desktop opener, not the view
    Refuse, // nothing happens (other localhost ports, file:, data:, javascript:, anything else)
};
// The decision for a navigation of a frame (main frame or sub-frame) to url.
QmWebNavigation qmWebNavigationDecision(const QUrl &url, bool devOrigin);

// Whether a sub-resource (script, style, image, XHR) of a page may load from url: the app's own
// schemes, data: and blob: (and the development origin with devOrigin); nothing else.
bool qmWebResourceAllowed(const QUrl &url, bool devOrigin);

// The built web application: $BELVORA_WEBCONTENT when set (that build only: a build named there
// and missing is not silently replaced by another), else share/belvora/WebContent beside the
// program's folder (installed), else the build tree's; empty when none holds an index.html.
QString qmWebContentFolder();
