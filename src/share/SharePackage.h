#pragma once

// The import package a share hands to the application, and the hand-over:
//
//   <base>/<uid>.belvora-package/Info.json    {"files": [{"filename", "name", "title", "url"}], "note"}
//   <base>/<uid>.belvora-package/Files/<uid>[.<extension>]
//
// The base folder is made fresh (mode 0700) below $XDG_RUNTIME_DIR, else the user's cache folder,
// and stays for the application to read. Stored names carry nothing of the shared files' names;
// those travel in the manifest. Copies go through copy_file_range: no file is read into memory.

#include "share/ShareItems.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

struct SharePackage {
    QString folder; // the package folder
    QString files; // its Files folder
};

// Makes base, package and Files folders; none (logged) on failure. `baseParent` empty: the places above.
std::optional<SharePackage> qmCreateSharePackage(const QString &baseParent = {});
// Copies the slot's file into Files under a new name; the stored name, or none (logged).
std::optional<QString> qmStoreShareFile(const SharePackage &package, const ShareSlot &slot);
// Writes Info.json: an entry per slot with a stored file, in slot order. False (logged) on failure.
bool qmWriteShareManifest(const SharePackage &package, const std::vector<ShareSlot> &slots,
    const std::map<QString, QString> &storedFiles, const std::optional<QString> &note);
// All of it for one share: folders, copies, manifest. The package, or none when it could not be made.
std::optional<SharePackage> qmWriteShare(
    const std::vector<ShareSlot> &slots, const std::optional<QString> &note, const QString &baseParent = {});

// How the application is reached: Open of org.freedesktop.Application on its bus name (the tool's
// id less its last part; the bus starts it when it is installed for activation), else the program
// itself started with the package.
struct ShareOpenOptions {
    QString busAddress; // empty: the session bus
    QString serviceName; // empty: the application id
    QStringList programs; // empty: "belvora" beside this program, then on the PATH
    int timeoutMs = 25000;
};
enum class ShareOpenResult { opened, started, appNotFound, failed };
ShareOpenResult qmOpenShareInApp(const SharePackage &package, const ShareOpenOptions &options = {});
// The application id for a tool id: every part but the last ("" without a dot).
QString qmShareApplicationId(const QString &toolId);
