#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

// URL, content type, application and process helpers. Every function may be called from any
// thread unless it says otherwise.

// ---- URLs --------------------------------------------------------------------------------------

// The query items of url in order: an item with a value stores it under its name (the last one
// wins); an item without a value ("&b&") removes what was stored under its name. Names and values
// are percent-decoded ("+" stays "+"). Empty for a URL without a query.
QMap<QString, QString> qmQueryParameters(const QUrl &url);

// True for URLs that text from documents or web pages may open in another program: http and
// https with a host, and mailto. Everything else (file, javascript, data, custom schemes, ...) is
// refused, since such a link could start programs or open local files.
bool qmIsOpenableExternalURL(const QUrl &url);
// Opens a web address (http, https, mailto only; see qmIsOpenableExternalURL) with the user's
// default application. False for an empty or invalid text, a refused scheme (logged), or when
// the desktop reports failure. Needs a QGuiApplication; call it on the GUI thread.
bool openURL(const QString &text);
// Opens a local file or folder that the program itself chose (an asset, an export) with the
// default application. False when it does not exist or the desktop reports failure. GUI thread.
bool qmOpenLocalFile(const QString &path);

// ---- Content types -----------------------------------------------------------------------------
// Content types are MIME type names ("application/pdf"). The generic type of data of no known
// kind is "application/octet-stream" (qmGenericDataType); every type conforms to it.

QString qmGenericDataType();
// The content type of a file from its name and, where the name says nothing, its first bytes.
// Never empty: an unknown or unreadable file gives the generic data type.
QString qmContentType(const QString &path);
QString qmContentType(const QUrl &fileUrl); // the generic data type for a URL that is no file URL
// The content type of bytes alone, and of a file name alone.
QString qmContentTypeForData(const QByteArray &data);
QString qmContentTypeForFileName(const QString &fileName);
// True when type equals or inherits from (is a kind of) the other type, aliases resolved;
// "image/*" style patterns match their whole family, and the generic data type matches anything.
bool qmTypeConforms(const QString &type, const QString &to);
// True as soon as the file's content type conforms to one of the types (absent entries skipped);
// false for an empty list.
bool qmConforms(const QString &path, const QList<std::optional<QString>> &types);
bool qmConforms(const QUrl &fileUrl, const QList<std::optional<QString>> &types);

// The MIME type for a platform type identifier ("com.adobe.pdf" -> "application/pdf",
// "public.image" -> "image/*", "public.data" -> "application/octet-stream"); a text that is
// already a MIME type is returned as it is; an unknown identifier gives the generic data type.
QString qmMimeTypeForTypeIdentifier(const QString &identifier);
// The type identifier of a MIME type where one is known, else the MIME type itself (identifiers
// only travel through the same helpers, so a MIME name serves as its own identifier).
QString qmTypeIdentifierForMimeType(const QString &mimeType);
// The preferred file name extension (without dot) of a MIME type, empty when there is none.
QString qmPreferredExtensionForMimeType(const QString &mimeType);

// ---- Application -------------------------------------------------------------------------------

// The application id, used wherever a bundle identifier is asked for: "app.belvora.Belvora".
QString qmBundleIdentifier();
// The program's name ("Belvora"), its version ("0.1.0") and its build number ("0" when the build
// sets none).
QString appName();
QString appShortVersion();
QString appBuildVersion();

// ---- Processes ---------------------------------------------------------------------------------

// Starts the program at the absolute path executablePath with the arguments, directly (never
// through a shell, so arguments are never interpreted) and returns at once. completion, when given,
// runs on the GUI thread with the exit status; -1 when the program could not be started or crashed
// (logged). A relative path is refused (logged, completion with -1), so nothing is looked up in
// PATH. Needs a QCoreApplication.
void qmLaunchProcess(const QString &executablePath, const QStringList &arguments,
    std::function<void(int status)> completion = {});

// ---- Values ------------------------------------------------------------------------------------

// A value from an untyped container as a JSON-ready value: an invalid QVariant (no value)
// becomes JSON null (QVariant::fromValue(nullptr)); a QVariant holding a QVariant is unwrapped
// completely; anything else is returned unchanged.
QVariant unwrapOptionalAny(const QVariant &value);
