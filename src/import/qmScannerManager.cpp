/*
 * Keeps the list of connected scanners and cameras current by asking both backends on a worker
 * thread, one round at a time. The timer or a caller starts a round through refresh(); the worker
 * posts its findings to the application's thread, where apply() compares them with the known
 * devices and reports the differences. The device list, the round flag and the waiting callbacks
 * are touched on that thread only, so they need no lock.
 */
#include "import/qmScannerManager.h"

#include "foundation/QmLogger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

qmScannerManager::qmScannerManager(std::shared_ptr<QmScannerBackend> scanners,
    std::shared_ptr<QmCameraBackend> cameras, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , m_scanners(std::move(scanners))
    , m_cameras(std::move(cameras))
{
    m_timer.setInterval(interval);
    // A tick during a running round carries no callback, so refresh() simply drops it.
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(); });
}

qmScannerManager::~qmScannerManager()
{
    *m_alive = false;
    // A QThread must not be deleted while it runs, so a slow device query delays destruction.
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

qmScannerManager &qmScannerManager::shared()
{
    // Never deleted, so no destructor runs during static teardown, when the application object may
    // be gone.
    static auto *manager = new qmScannerManager(QmScannerBackend::sane(), QmCameraBackend::gphoto());
    return *manager;
}

std::optional<QmBrowsedDevice> qmScannerManager::device(const QString &persistentID) const
{
    // An empty id matches nothing, even if a device reports an empty one.
    for (const QmBrowsedDevice &d : m_devices)
        if (!persistentID.isEmpty() && d.persistentID() == persistentID)
            return d;
    return std::nullopt;
}

void qmScannerManager::setBrowsing(bool on)
{
    if (on == m_timer.isActive())
        return;
    if (on) {
        qmLog().info(QStringLiteral("qmScannerManager: device browser started"));
        m_timer.start();
        // The timer first fires after a full interval; this fills the list at once. Stopping it
        // later does not cancel a round under way, whose answer is still applied.
        refresh();
    } else {
        m_timer.stop();
    }
}

void qmScannerManager::refresh(std::function<void()> done)
{
    if (m_roundRunning) {
        // The round under way asked the devices before this call: the caller waits for the next.
        if (done)
            m_waitingNext.push_back(std::move(done));
        return;
    }
    if (done)
        m_waiting.push_back(std::move(done));
    m_roundRunning = true;
    // The previous worker posts its answer as its last step, so this wait is short.
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
    QPointer<qmScannerManager> self(this);
    // The worker uses its own shared pointers to the backends and never dereferences the manager.
    auto scanners = m_scanners;
    auto cameras = m_cameras;
    m_worker = QThread::create([self, scanners, cameras] {
        QList<QmBrowsedDevice> found;
        if (scanners)
            for (const QmScanDevice &d : scanners->devices())
                found.append({ QmBrowsedDevice::Kind::scanner, d, {} });
        if (cameras)
            for (const QmCameraDevice &c : cameras->cameras())
                found.append({ QmBrowsedDevice::Kind::camera, {}, c });
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return; // the program is ending
        QMetaObject::invokeMethod(
            app,
            [self, found] {
                // The queued answer can arrive after the manager was destroyed; QPointer is then
                // null.
                if (!self)
                    return;
                self->m_roundRunning = false;
                self->apply(found);
                std::vector<std::function<void()>> waiting;
                // Swapped out first, so a callback that calls refresh() again queues for the new
                // round and does not change the list being walked.
                waiting.swap(self->m_waiting);
                for (auto &f : waiting)
                    f();
                // A callback may have deleted the manager or begun a round itself. Example: b
                // asked during a's round; a runs now, b moves to m_waiting and runs after the
                // round started here.
                if (self && !self->m_roundRunning && !self->m_waitingNext.empty()) {
                    self->m_waiting.swap(self->m_waitingNext);
                    self->refresh();
                }
            },
            Qt::QueuedConnection);
    });
    m_worker->start();
}

void qmScannerManager::apply(const QList<QmBrowsedDevice> &found)
{
    // A copy, because m_devices shrinks inside the loop. With A and B known and B, C, C found, A
    // is removed and C is added once. The list changes before each callback, so devices() is
    // already up to date there.
    const QList<QmBrowsedDevice> before = m_devices;
    for (const QmBrowsedDevice &d : before) {
        if (found.contains(d))
            continue;
        m_devices.removeAll(d);
        qmLog().debug(QStringLiteral("qmScannerManager: removed ")
            + (d.name().isEmpty() ? QStringLiteral("?") : d.name()));
        if (onDeviceRemoved)
            onDeviceRemoved(d);
    }
    for (const QmBrowsedDevice &d : found) {
        if (m_devices.contains(d))
            continue;
        m_devices.append(d);
        qmLog().debug(QStringLiteral("qmScannerManager: added ")
            + (d.name().isEmpty() ? QStringLiteral("?") : d.name()));
        if (onDeviceAdded)
            onDeviceAdded(d);
    }
}
