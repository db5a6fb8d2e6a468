#pragma once

#include "model/BaseSchema.h"

#include <QUrl>

// A watched folder or other import source. A new one belongs to this device (`did` = deviceId()).
//
// `folderPath` is the folder as the user chose it (normalised); `pattern` holds the Base64 text of
// the folder's bookmark data (qmFileSecureBookmarkNative), not a file pattern.
//
// Thread: like every record, on its context's queue. The folder-URL cache is process-wide and
// safe from any thread.
class SourceSchema : public BaseSchema
{
public:
    static inline const QString kEntity = QStringLiteral("SourceSchema");

    QString did() const { return stringValue(QStringLiteral("did")); }
    QString folderPath() const { return stringValue(QStringLiteral("folderPath")); }
    QString pattern() const { return stringValue(QStringLiteral("pattern")); }
    bool deleteAfterImport() const { return boolValue(QStringLiteral("deleteAfterImport")); }
    bool active() const { return boolValue(QStringLiteral("active")); }

    // This device's sources that are not deleted, active or not, unsorted; empty without store.
    static QList<SourceSchema *> qmAllActive(QmManagedObjectContext *moc);
    // The predicate of that fetch: "(deleted_ <> TRUE) AND did == <this device>".
    static QmPredicate thisDevicePredicate();

    // The folder: from the bookmark in `pattern` when it is Base64 text (a bookmark that does not
    // resolve gives none, the path is then not tried), else from `folderPath`. The first URL
    // resolved for a uid is kept in the cache until removeCachedFolderURL; a record without uid
    // is resolved each time. Invalid QUrl when there is none.
    QUrl folderURL() const;
    // The folder's path with the home folder written "~"; empty without folder.
    QString subTitle() const;
    // The name of the image shown for the source's mode: 0 "Files", 1 "Mail", any other "Folder";
    // empty without mode.
    QString imageName() const;
    // Deleting imported files is allowed when already on, or when the folder holds no visible
    // entry (hidden ones such as ".DS_Store" do not count). A folder that cannot be listed: false.
    bool canDeleteAfterImport() const;

    // Drops the cached folder URL of the uid (nothing for an empty uid).
    static void removeCachedFolderURL(const QString &uid);

protected:
    void awakeFromInsert() override;
    // A source deleted for good takes its cached folder with it (a soft delete keeps it).
    void prepareForDeletion() override;
};
