#pragma once

#include "app/shell/ZEAppImportTarget.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class ZEURLSchemeHandler;

// Name prefix of the temporary copies other programs hand over for import.
inline const QString kQmHandOffPrefix = QStringLiteral("BelvoraMove-");

// A folder that holds a library: named "*.belvora-space" or holding "info.json", or a version-1
// library (named "*.belvora" or holding "Database.sqlite"), which its open offers to migrate.
bool qmIsLibraryPackage(const QString &path);

struct ZEOpenClassification {
    QList<QUrl> libraries;
    QList<QUrl> items;
    // Whether the library window comes to the front.
    bool display = true;
};
// Sorts opened paths, in order, into libraries and items to import (see the rules in the .cpp).
ZEOpenClassification classifyOpenedFiles(const QStringList &paths);

// Where every request to open something meets: URLs of our own schemes go to the URL scheme
// handler, libraries are opened (the last one of a request), everything else is imported into
// the open library, opening the default library first when none is open. GUI thread.
class ZEOpenFilesRouter : public QObject
{
    Q_OBJECT
public:
    explicit ZEOpenFilesRouter(QObject *parent = nullptr);

    // Opens the library; done runs exactly once, also for a refused (busy) or failed open, with
    // whether a library is open afterwards.
    std::function<void(const QUrl &library, bool display, std::function<void(bool opened)> done)> openLibrary;
    // Opens the default library when none is open (or waits for the pending open), then runs
    // action; without any library the action is dropped.
    std::function<void(bool display, std::function<void()> action)> openDefaultLibrary;
    // The open library's import, or null.
    std::function<ZEAppImportTarget *()> importTarget;
    ZEURLSchemeHandler *urlSchemes = nullptr;
    // Folders whose "BelvoraMove-..." files are ours to move to the Trash after import (our
    // hand-off and temp folders); files of that name elsewhere are the user's and stay.
    QStringList handOffFolders;

    // URLs as given (command line, D-Bus): the first of our own schemes alone is handled;
    // otherwise the file URLs (and plain paths) are opened as files, others dropped.
    void openURLs(const QStringList &urlTexts);
    void openFiles(const QStringList &paths);
    // The import route, once a library is open.
    void importOpenedFiles(const QList<QUrl> &items, ZEAppImportSession session);

    // Whether the import moves this file to the Trash afterwards: a regular file of ours, named
    // "BelvoraMove-...", directly in one of handOffFolders, not a link.
    bool isHandOffFile(const QString &path) const;
};
