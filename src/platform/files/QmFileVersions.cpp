/*
 * Holds the process-wide version store behind a mutex, with a default that knows no versions, and
 * matches file names against conflict-copy patterns.
 */
#include "platform/files/QmFileVersions.h"

#include <QRegularExpression>

#include <mutex>

namespace {

class NoVersionStore final : public QmFileVersionStore
{
public:
    QString currentVersionPath(const QString &path) const override { return path; }
    QList<QmFileVersion> unresolvedConflictVersions(const QString &) const override { return {}; }
    void markResolved(const QmFileVersion &) override {}
    void removeOtherVersions(const QString &) override {}
};

std::mutex storeMutex;
// Built on first use, so the slot is filled before anyone can read it.
std::shared_ptr<QmFileVersionStore> &storeSlot()
{
    static std::shared_ptr<QmFileVersionStore> store = std::make_shared<NoVersionStore>();
    return store;
}

} // namespace

QmFileVersionStore &QmFileVersionStore::shared()
{
    // The lock covers only the slot; calls on the store run outside it.
    std::lock_guard lock(storeMutex);
    return *storeSlot();
}

void QmFileVersionStore::setShared(std::shared_ptr<QmFileVersionStore> store)
{
    std::lock_guard lock(storeMutex);
    // Null brings the default back, so the slot is never empty.
    storeSlot() = store ? std::move(store) : std::make_shared<NoVersionStore>();
}

bool qmIsCloudConflictCopyName(const QString &fileName)
{
    // Matches anywhere in the name, except the last form, which must end it:
    // "3-DESKTOP-1A2B3C4.dat" matches, "3-DESKTOP-1A2B3C4-old.dat" does not.
    static const QRegularExpression pattern(QStringLiteral(
        R"((\([^)]*conflicted copy[^)]*\))|(\((case conflict|conflict)[^)]*\))|(\.sync-conflict-\d{8}-\d{6})|(_conflict-\d{8}-\d{6})|(-DESKTOP-[0-9A-Z]{7}(\.[^.]*)?$))"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(fileName).hasMatch();
}
