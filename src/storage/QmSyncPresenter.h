#pragma once

#include <QReadWriteLock>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

class QmFileWatcher;

// Receives the presenter's reports; the sync manager implements it. Called on the
// presenter's own thread, one report at a time: hop to the main thread before touching state.
class QmSyncPresenterDelegate
{
public:
    virtual ~QmSyncPresenterDelegate() = default;
    virtual void presenterDidChange(const QString &reason, const QUrl &url) = 0;
};

// The file presenter of an open library package: watches the package for changes made by
// other processes (a cloud agent bringing other devices' transactions) and reports them to its
// delegate. It is also the coordination point of the library's storage: coordinated reads and
// writes of this process take its lock, and its own writes are not reported back.
class QmSyncPresenter : public std::enable_shared_from_this<QmSyncPresenter>
{
public:
    explicit QmSyncPresenter(const QUrl &url);
    ~QmSyncPresenter();

    const QUrl &presentedItemURL() const { return m_url; }

    // Weakly held; set before startPresenting(), cleared after stopPresenting().
    void setDelegate(std::weak_ptr<QmSyncPresenterDelegate> delegate);
    std::shared_ptr<QmSyncPresenterDelegate> delegate() const;

    void startPresenting();
    void stopPresenting();
    bool isPresenting() const;

    // The platform's callbacks; the watcher calls them, tests may too.
    void presentedItemDidChange();
    void presentedSubitemDidChange(const QUrl &url);
    void presentedSubitemDidAppear(const QUrl &url);
    void accommodatePresentedItemDeletion(const std::function<void(const QString &error)> &completionHandler);
    // Another writer asks for the folder: its block runs at once and gets a reacquirer to call
    // when it has finished; the report follows then, if this presenter still exists.
    void relinquishPresentedItem(const std::function<void(std::function<void()> reacquirer)> &writer);

    // Coordination among this process's threads. Writers have no time-out.
    QReadWriteLock &coordinationLock() { return m_coordination; }
    // Announces a write of this process so the watcher does not report it.
    void willWrite(const QString &absolutePath);

private:
    void report(const QString &reason, const QUrl &url);

    QUrl m_url;
    mutable std::mutex m_mutex;
    std::weak_ptr<QmSyncPresenterDelegate> m_delegate;
    std::unique_ptr<QmFileWatcher> m_watcher;
    QReadWriteLock m_coordination;
};
