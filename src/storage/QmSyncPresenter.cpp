/*
 * Turns the events of a folder watcher into named reports for one weakly held delegate.
 * startPresenting builds the watcher, whose callback picks a handler for each event; the handler
 * logs it and hands a reason string and a URL to report. The mutex guards the delegate and watcher
 * pointers, which other threads may use while events arrive. It is free again before the delegate
 * is called or a watcher is stopped.
 */
#include "storage/QmSyncPresenter.h"

#include "foundation/QmLogger.h"
#include "platform/files/QmFileWatcher.h"

#include <QFileInfo>

QmSyncPresenter::QmSyncPresenter(const QUrl &url) : m_url(url) {}

QmSyncPresenter::~QmSyncPresenter() { stopPresenting(); }

void QmSyncPresenter::setDelegate(std::weak_ptr<QmSyncPresenterDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<QmSyncPresenterDelegate> QmSyncPresenter::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void QmSyncPresenter::startPresenting()
{
    qmLog().debug(QStringLiteral("#sync #presenter Started presenting %1")
                      .arg(m_url.isEmpty() ? QStringLiteral("nil") : m_url.toLocalFile()));
    // Without a local folder no watcher is made, so isPresenting stays false.
    if (m_url.isEmpty() || !m_url.isLocalFile())
        return;
    std::unique_ptr<QmFileWatcher> watcher;
    {
        std::lock_guard lock(m_mutex);
        if (m_watcher)
            return;
    }
    // The destructor stops and joins the watcher before any member goes away.
    QmSyncPresenter *p = this;
    // For example, SubitemChanged with path /lib/a.dat reaches the delegate as reason
    // "presentedSubitemDidChange" with the URL of that file.
    watcher = std::make_unique<QmFileWatcher>(m_url.toLocalFile(), [p](QmFileWatcher::Event event, const QString &path) {
        switch (event) {
        case QmFileWatcher::Event::FolderChanged:
            p->presentedItemDidChange();
            break;
        case QmFileWatcher::Event::SubitemAppeared:
            p->presentedSubitemDidAppear(QUrl::fromLocalFile(path));
            break;
        case QmFileWatcher::Event::SubitemChanged:
            p->presentedSubitemDidChange(QUrl::fromLocalFile(path));
            break;
        case QmFileWatcher::Event::RootDeleted:
            p->accommodatePresentedItemDeletion([](const QString &) {});
            break;
        case QmFileWatcher::Event::Overflow:
            p->presentedItemDidChange(); // lost events: the whole folder is looked at again
            break;
        case QmFileWatcher::Event::WatchLimit:
            break; // the periodic round still finds new files
        }
    });
    if (!watcher->start())
        return; // no events: the periodic round still finds new files
    // Kept only after a successful start, so a watcher that failed to start is destroyed on return
    // and a later call can try again.
    std::lock_guard lock(m_mutex);
    m_watcher = std::move(watcher);
}

void QmSyncPresenter::stopPresenting()
{
    // Taken out under the lock but stopped outside it: stopping joins the watcher, whose callback
    // may be waiting for the same mutex in delegate(). A second call finds null and does nothing.
    std::unique_ptr<QmFileWatcher> watcher;
    {
        std::lock_guard lock(m_mutex);
        watcher = std::move(m_watcher);
    }
    if (watcher) {
        watcher->stop();
        qmLog().debug(QStringLiteral("#sync #presenter Stopped presenting"));
    }
}

bool QmSyncPresenter::isPresenting() const
{
    std::lock_guard lock(m_mutex);
    return m_watcher != nullptr;
}

// Call before writing, so the path is registered by the time its event arrives; does nothing while
// no watcher is kept.
void QmSyncPresenter::willWrite(const QString &absolutePath)
{
    std::lock_guard lock(m_mutex);
    if (m_watcher)
        m_watcher->ignoreOwnWrite(absolutePath);
}

void QmSyncPresenter::report(const QString &reason, const QUrl &url)
{
    // The local shared_ptr keeps the delegate alive through the call; once it has expired, the
    // report is dropped.
    if (auto d = delegate())
        d->presenterDidChange(reason, url);
}

void QmSyncPresenter::presentedItemDidChange()
{
    qmLog().debug(QStringLiteral("#sync #presenter 📁 Folder changed"));
    report(QStringLiteral("presentedItemDidChange"), m_url);
}

void QmSyncPresenter::presentedSubitemDidChange(const QUrl &url)
{
    qmLog().debug(QStringLiteral("#sync #presenter 📄 Subitem changed: %1").arg(url.fileName()));
    report(QStringLiteral("presentedSubitemDidChange"), url);
}

void QmSyncPresenter::presentedSubitemDidAppear(const QUrl &url)
{
    qmLog().debug(QStringLiteral("#sync #presenter ✨ New subitem: %1").arg(url.fileName()));
    report(QStringLiteral("presentedSubitemDidAppear"), url);
}

void QmSyncPresenter::accommodatePresentedItemDeletion(const std::function<void(const QString &)> &completionHandler)
{
    qmLog().userWarn(QStringLiteral("Sync folder has been deleted."));
    report(QStringLiteral("accommodatePresentedItemDeletion"), m_url);
    if (completionHandler)
        completionHandler(QString());
}

void QmSyncPresenter::relinquishPresentedItem(const std::function<void(std::function<void()>)> &writer)
{
    qmLog().debug(QStringLiteral("#sync #presenter Relinquishing to writer"));
    // Held weakly because the writer may finish after this object is gone; the resume callback
    // then does nothing. The same happens if no shared_ptr owns this object.
    std::weak_ptr<QmSyncPresenter> weak = weak_from_this();
    if (writer)
        writer([weak] {
            if (auto self = weak.lock()) {
                qmLog().debug(QStringLiteral("#sync #presenter Writer finished, resuming"));
                self->report(QStringLiteral("relinquishPresentedItem"), self->m_url);
            }
        });
}
