#pragma once

#include "platform/camera/QmCamera.h"
#include "platform/scanner/QmScanner.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

// One scanner or camera the browser found.
struct QmBrowsedDevice {
    enum class Kind { scanner, camera };
    Kind kind = Kind::scanner;
    QmScanDevice scanner; // kind scanner
    QmCameraDevice camera; // kind camera
    // The persistent id: SANE's device name, or the camera's model and port.
    QString persistentID() const { return kind == Kind::scanner ? scanner.name : camera.id(); }
    QString name() const { return kind == Kind::scanner ? scanner.displayName() : camera.model; }
    bool operator==(const QmBrowsedDevice &other) const
    {
        return kind == other.kind && persistentID() == other.persistentID();
    }
};

// The scanners (SANE) and cameras (libgphoto2) of this computer and the network, for the scanner
// window: while browsing, a worker asks both every `interval` (5 s); the answer is compared with
// `devices()` by persistent id, and additions and removals are reported on the GUI thread, each
// device once. A round that is still running when the next is due is not doubled.
//
// Thread: GUI thread (the asking runs on workers of its own).
class qmScannerManager : public QObject
{
    Q_OBJECT
public:
    qmScannerManager(std::shared_ptr<QmScannerBackend> scanners, std::shared_ptr<QmCameraBackend> cameras,
        std::chrono::milliseconds interval = std::chrono::seconds(5), QObject *parent = nullptr);
    ~qmScannerManager() override; // waits for a round under way

    // The process-wide manager over SANE and libgphoto2 (made on first use, GUI thread).
    static qmScannerManager &shared();

    const QList<QmBrowsedDevice> &devices() const { return m_devices; }
    // The first device with that persistent id; none when none has it.
    std::optional<QmBrowsedDevice> device(const QString &persistentID) const;

    // Starts (a round at once) or stops the periodic asking.
    void setBrowsing(bool on);
    bool isBrowsing() const { return m_timer.isActive(); }
    // One round now; `done` runs on the GUI thread once the reports of a round that began after
    // this call are out (a round under way is followed by one more for it).
    void refresh(std::function<void()> done = {});

    std::shared_ptr<QmScannerBackend> scannerBackend() const { return m_scanners; }
    std::shared_ptr<QmCameraBackend> cameraBackend() const { return m_cameras; }

    std::function<void(const QmBrowsedDevice &)> onDeviceAdded;
    std::function<void(const QmBrowsedDevice &)> onDeviceRemoved;

private:
    void apply(const QList<QmBrowsedDevice> &found);

    std::shared_ptr<QmScannerBackend> m_scanners;
    std::shared_ptr<QmCameraBackend> m_cameras;
    QList<QmBrowsedDevice> m_devices;
    QTimer m_timer;
    bool m_roundRunning = false;
    std::vector<std::function<void()>> m_waiting; // for the round under way
    std::vector<std::function<void()>> m_waitingNext; // asked during it: for a round of their own
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    class QThread *m_worker = nullptr;
};
