#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

// Folder and file tests of the import starters and the watched folders. Any thread.

// True for files the import pipeline can take (by the content type of the name): PDF, images,
// web pages, mail, XML, JSON records. Anything else gets no document at all.
bool qmIsSupportedImportFile(const QString &path);
// Names of files still being written by a browser or an editor (".part", ".crdownload", a
// trailing "~"): never imported, so a watched folder does not take half a download.
// The file manager's comment on a file (the "user.xdg.comment" extended attribute), or nothing when it
// has none, it is empty, or it cannot be read.
std::optional<QString> qmFinderComment(const QString &path);

bool qmIsIncompleteFileName(const QString &fileName);
// An existing folder with "Info.plist" or "info.json" at its top (not an import package).
bool qmIsAppBundle(const QUrl &url);
// /proc /sys /dev /run /usr /etc /boot and the shared temporary folders, and anything below.
bool qmIsSystemDirectory(const QUrl &url);
// Why a folder cannot be watched. Closed set; `none` when it can.
enum class QmFolderRefusal {
    none,
    notFolder, // missing, or not a folder
    package, // an application bundle, a library or another package (Info.plist or info.json)
    hidden, // its name starts with "."
    system, // /proc /sys /dev /run /usr /etc /boot and below
    temporary, // /tmp, /var/tmp, /dev/shm, the temporary folder and below: emptied by the system
    noLibrary, // no library to add it to
};
[[nodiscard]] QmFolderRefusal qmObservableDirectoryRefusal(const QUrl &url);
// A folder the user may write to that would be watched (no refusal), for a refusal's message to
// point to: the documents, downloads or desktop folder, the home, else a mounted disk, /mnt, /srv or
// /opt; empty when there is none (a home in a temporary folder on a machine without another place).
QString qmSuggestedObservableFolder();
// The refusal's reason in the log's words.
QString qmFolderRefusalLogText(QmFolderRefusal refusal);
// An existing, not hidden folder that is no bundle and no system folder (info log otherwise).
bool qmIsObservableDirectory(const QUrl &url);
// A library package: a folder whose info.json reads as a library info record, a version-1 library
// (qmIsVersion1Library), or a file of the library package types.
bool qmIsLibraryPackage(const QUrl &url);

// The bytes say PDF: "%PDF-" within the first KiB, as readers accept it.
bool qmLooksLikePDF(const QByteArray &data);
// A download expected to be an image: a JPEG, PNG, GIF or TIFF signature, or else more than 12
// bytes of anything (decoding decides later).
bool qmLooksLikeImage(const QByteArray &data);
