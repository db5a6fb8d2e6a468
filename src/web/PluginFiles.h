#pragma once

// The files plugin:
// - "GET_/import?url=": the bytes behind an asset URL of the screen's library ("asset:") or behind
//   the library's own local-server address (http://localhost:<its port>/asset/<uid>[?original=true]),
//   read directly from the library. Any other URL (files, other hosts or ports, other libraries'
//   assets) fails with "Fail": a link in record data must not make the page read the computer's
//   files or reach other servers.
// - "GET_/file?accept=": an open panel (the screen's host); the chosen file's bytes, its content
//   type and its name in "x-app-filename".
// - "POST_/export?name=&open=": a save panel proposing name ("untitled.bin" without one); the body
//   is written there atomically and answered with 201 {"success": true}. With open=belvora no
//   panel is shown: the body is imported into the library as a new document (201 as well).
// Failures answer 404 "Fail" (a failed write or a cancelled panel is logged as a warning).

#include "web/QmPlugin.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class ZEBelvoraLibrary;

class PluginFiles : public QmPlugin
{
public:
    explicit PluginFiles(VueBaseScreen *context) : QmPlugin(QStringLiteral("PluginFiles"), context) { }
    void setupPlugin() override;

    struct ImportTarget {
        enum class Kind { Refused, Asset, Document } kind = Kind::Refused;
        QString assetUrl; // Asset
        QString uid; // Document
        bool original = false; // Document
    };
    // What "GET_/import" may read for a URL text, given the library's local-server port (<= 0: none).
    static ImportTarget importTarget(const QString &urlText, int serverPort);
    // The bytes and content type for a target in the library (GUI thread); none when unreadable.
    static std::optional<std::pair<QByteArray, QString>> readTarget(ZEBelvoraLibrary &library, const ImportTarget &target);
};
