#pragma once

#include <QString>

// Packs the contents of a folder into a ZIP archive (libzip, deflate level 6, UTF-8 names).
// Entries are relative to the folder: the folder itself is no entry; sub-folders get entries of
// their own ("Documents/"), so empty ones survive. Symbolic links are not followed.
//
// Any thread; one call per archive. The archive is written at `zipPath` as libzip does it (into a
// temporary file beside it, renamed on close), so a failed call leaves no archive at that path.
struct QmZipResult {
    bool ok = false;
    QString error; // libzip's or the file system's reason when !ok
    int entries = 0; // files and folders written
};

[[nodiscard]] QmZipResult qmZipFolderContents(const QString &folder, const QString &zipPath);

// Packs chosen items below a base folder (files or folders named by their paths relative to it),
// in the given order, into a new archive at zipPath. A missing item adds nothing; a folder adds
// its entries in the order the listing gives them, recursively, leaving out hidden names (".")
// and symbolic links, and a folder that cannot be listed adds nothing; each file is one deflate
// entry (level 6) named by its path relative to baseFolder ("Taxes.belvora/info.json").
// Any thread; a failed call leaves no archive at zipPath.
[[nodiscard]] QmZipResult qmZipItems(const QString &baseFolder, const QStringList &relativeItems, const QString &zipPath);
