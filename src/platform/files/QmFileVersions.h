#pragma once

#include <QList>
#include <QString>

#include <memory>

// Conflict versions of a folder kept by a cloud service: the replacement of the platform's
// file-version store. Linux has no such store; sync clients leave conflict copies beside the
// original instead, which qmIsCloudConflictCopyName() recognises so that readers skip them.
struct QmFileVersion {
    QString path;        // where the version's content can be read
    QString description; // for logs
};

class QmFileVersionStore
{
public:
    virtual ~QmFileVersionStore() = default;
    // The current version of the item at path, or an empty path when the store knows none.
    virtual QString currentVersionPath(const QString &path) const = 0;
    virtual QList<QmFileVersion> unresolvedConflictVersions(const QString &path) const = 0;
    virtual void markResolved(const QmFileVersion &version) = 0;
    // Throws QmError when the other versions cannot be removed.
    virtual void removeOtherVersions(const QString &path) = 0;

    // The process-wide store; by default one that knows no versions (answers the path itself as
    // current and no conflicts). Tests and future back ends may replace it.
    static QmFileVersionStore &shared();
    static void setShared(std::shared_ptr<QmFileVersionStore> store);
};

// True for names that common sync clients give to conflict copies, such as
// "3 (conflicted copy 2024-05-01).dat", "3 (Jane's conflicted copy 2024-05-01).dat",
// "3.sync-conflict-20240501-101010-ABCDEFG.dat",
// "3 (Case Conflict).dat", "3_conflict-20240501-101010.dat" or "3-DESKTOP-1A2B3C4.dat".
bool qmIsCloudConflictCopyName(const QString &fileName);
