#include "storage/QmConflictVersions.h"
#include "storage/QmSyncPresenter.h"

#include "platform/files/QmFileVersions.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

namespace {
struct Delegate : QmSyncPresenterDelegate {
    std::mutex mutex;
    QList<std::pair<QString, QUrl>> reports;
    void presenterDidChange(const QString &reason, const QUrl &url) override
    {
        std::lock_guard lock(mutex);
        reports.append({reason, url});
    }
    bool has(const QString &reason, const QUrl &url)
    {
        std::lock_guard lock(mutex);
        return reports.contains(std::pair{reason, url});
    }
};

// A version store with one conflict version kept in a folder of the test.
struct FakeVersions : QmFileVersionStore {
    QString current, conflict;
    bool resolved = false, removed = false;
    QString currentVersionPath(const QString &) const override { return current; }
    QList<QmFileVersion> unresolvedConflictVersions(const QString &) const override
    {
        return conflict.isEmpty() ? QList<QmFileVersion>{} : QList<QmFileVersion>{{conflict, "version 2"}};
    }
    void markResolved(const QmFileVersion &) override { resolved = true; }
    void removeOtherVersions(const QString &) override { removed = true; }
};
} // namespace

TEST(QmSyncPresenter, ReportsChangesOfOtherProcessesToItsDelegate)
{
    testsupport::TempFolder tmp;
    QDir().mkpath(tmp.filePath("transactions/c2/1"));
    auto presenter = std::make_shared<QmSyncPresenter>(QUrl::fromLocalFile(tmp.path()));
    auto delegate = std::make_shared<Delegate>();
    presenter->setDelegate(delegate);
    presenter->startPresenting();
    ASSERT_TRUE(presenter->isPresenting());

    tmp.write("transactions/c2/1/3.dat", "x");
    const QUrl changed = QUrl::fromLocalFile(tmp.filePath("transactions/c2/1/3.dat"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return delegate->has("presentedSubitemDidChange", changed); }));
    tmp.write("info.json", "{}");
    EXPECT_TRUE(testsupport::waitUntil([&] { return delegate->has("presentedItemDidChange", presenter->presentedItemURL()); }));

    // Writes this process announces are not reported.
    const QString own = tmp.filePath("transactions/c2/1/4.dat");
    presenter->willWrite(own);
    tmp.write("transactions/c2/1/4.dat", "own");
    tmp.write("transactions/c2/1/5.dat", "other");
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return delegate->has("presentedSubitemDidChange", QUrl::fromLocalFile(tmp.filePath("transactions/c2/1/5.dat"))); }));
    EXPECT_FALSE(delegate->has("presentedSubitemDidChange", QUrl::fromLocalFile(own)));

    bool completed = false;
    presenter->accommodatePresentedItemDeletion([&](const QString &error) { completed = error.isEmpty(); });
    EXPECT_TRUE(completed);
    EXPECT_TRUE(delegate->has("accommodatePresentedItemDeletion", presenter->presentedItemURL()));

    presenter->stopPresenting();
    EXPECT_FALSE(presenter->isPresenting());
}

TEST(QmSyncPresenter, RelinquishReportsOnlyWhenTheWriterHasFinished)
{
    auto presenter = std::make_shared<QmSyncPresenter>(QUrl::fromLocalFile("/nonexistent"));
    auto delegate = std::make_shared<Delegate>();
    presenter->setDelegate(delegate);
    std::function<void()> reacquire;
    presenter->relinquishPresentedItem([&](std::function<void()> r) { reacquire = std::move(r); });
    EXPECT_TRUE(delegate->reports.isEmpty());
    reacquire();
    EXPECT_EQ(delegate->reports.size(), 1);
    presenter->relinquishPresentedItem([&](std::function<void()> r) { reacquire = std::move(r); });
    presenter.reset();
    reacquire(); // the presenter is gone: nothing is reported
    EXPECT_EQ(delegate->reports.size(), 1);
}

TEST(QmConflictVersions, FilesOnlyTheConflictVersionHoldsAreCopied)
{
    testsupport::TempFolder tmp;
    const QString local = tmp.filePath("lib");
    tmp.write("lib/transactions/c2/1/2.dat", "current");
    tmp.write("conflict/transactions/c2/1/2.dat", "conflict");
    tmp.write("conflict/transactions/c2/1/3.dat", "only in conflict");
    tmp.write("conflict/transactions/c2/1/4.dat", "");
    auto store = std::make_shared<FakeVersions>();
    store->current = local;
    QmFileVersionStore::setShared(store);

    EXPECT_FALSE(resolveConflictsAt(QUrl::fromLocalFile(local))) << "no conflict versions";
    store->conflict = tmp.filePath("conflict");
    EXPECT_TRUE(resolveConflictsAt(QUrl::fromLocalFile(local)));
    EXPECT_EQ(tmp.read("lib/transactions/c2/1/3.dat"), "only in conflict");
    EXPECT_EQ(tmp.read("lib/transactions/c2/1/2.dat"), "current");
    EXPECT_FALSE(QFile::exists(tmp.filePath("lib/transactions/c2/1/4.dat"))) << "empty files are not copied";
    EXPECT_TRUE(store->resolved && store->removed);

    store->current = tmp.filePath("elsewhere");
    EXPECT_FALSE(resolveConflictsAt(QUrl::fromLocalFile(local)));
    QmFileVersionStore::setShared(nullptr);
    EXPECT_FALSE(resolveConflictsAt(QUrl::fromLocalFile(local))) << "the default store knows no versions";
}

TEST(QmConflictVersions, DisplayPathShortensTheHomeFolder)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(qmDisplayPath(home + "/Libraries/x.belvora"), QString(QChar(0x02DC)) + "/Libraries/x.belvora");
    EXPECT_EQ(qmDisplayPath("/srv/data/x"), "/srv/data/x");
    EXPECT_EQ(qmDisplayPath("/Users/u/Library/Mobile Documents/com~apple~CloudDocs/Lib"), "iCloud Drive/Lib");
}
