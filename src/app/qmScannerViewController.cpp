/*
 * Runs the window that imports pictures from scanners and cameras: it lists the devices a manager
 * reports, opens the chosen one and hands each picture as PNG to a handler that puts it into the
 * library. Opening, scanning and reading camera files happen on worker threads, which queue their
 * results back to the GUI thread, where widgets and controller state are touched. A selected
 * scanner goes through openSession and sessionOpened, a scan from doScan through pageScanned and
 * deliverImage to scanEnded. The window calls scannerWillAppear before it shows and
 * scannerWillDisappear when it closes, and the controller relies on that pairing.
 */
#include "qmScannerViewController.h"

#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/VelKit.h"
#include "import/ZEImport.h"
#include "import/ZEImportSession.h"
#include "library/ZEBelvoraLibrary.h"
#include "uikit/ZELocalization.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageWriter>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

namespace
{
// Device items carry their persistent ID under this role; the manager is asked for the device by
// that ID, since the visible names need not be unique.
constexpr int kIdRole = Qt::UserRole + 1;
// Camera file items carry a two-element list under this role, folder first and name second, from
// which doDownloadSelected rebuilds the file.
constexpr int kFileRole = Qt::UserRole + 2;
constexpr int kSessionBusy = -21345; // the platform's "device in use" code of a session open

// Runs `work` on a thread of its own; the thread object goes once it has finished.
void runOnWorker(std::function<void()> work)
{
    QThread *thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Queues `step` to the GUI thread; it runs only while the controller exists.
template <class F> void backOnGui(const QPointer<qmScannerViewController> &self, F step)
{
    // Workers can outlast the application object, and without one there is no event loop left to
    // post to, so the step is dropped.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return; // the program is ending
    // The application is the context object, not the controller, because the controller may
    // already be gone when a worker posts. The pointer is tested inside the queued call, on the
    // thread that deletes the controller, so it cannot vanish between the test and the step.
    QMetaObject::invokeMethod(
        app,
        [self, step = std::move(step)]() mutable {
            if (self)
                step(self.data());
        },
        Qt::QueuedConnection);
}

// The platform's error codes and names, in the scanner's log lines.
struct ErrorName {
    int code;
    const char *name;
};
// Statuses without an entry of their own, good included, come back as code 0 and "unknown". A busy
// device gives -9931 here, which suits a running scan; sessionOpened logs kSessionBusy instead
// when the opening fails.
ErrorName errorFor(QmScanStatus status)
{
    switch (status) {
    case QmScanStatus::cancelled:
        return { -9924, "userCanceled" };
    case QmScanStatus::ioError:
        return { -9925, "communicationError" };
    case QmScanStatus::deviceBusy:
        return { -9931, "scannerInUse" };
    case QmScanStatus::noDocs:
        return { -9936, "feederEmpty" };
    case QmScanStatus::jammed:
        return { -9937, "feederJammed" };
    default:
        return { 0, "unknown" };
    }
}

void showConnectionFailed()
{
    // Without its text the informative line is left out, not shown as its key.
    qmShowAlert(qmLocalized(QStringLiteral("scanner.error.connection.failed.title")),
        vel::lc(QStringLiteral("scanner.error.connection.failed.message")));
}
} // namespace

// One opened scanner. The controller and a running scan loop each hold a shared pointer to it, so
// letting go of m_session during a scan does not take the device away from the worker.
struct qmScannerViewController::Session {
    QString id;
    // Null when the opening failed; openSession then passes on no Session at all, so m_session,
    // once set, has a usable scan.
    std::shared_ptr<QmScanSession> scan;
    // Read once on the opening worker, so that filling the combo boxes needs no device call on the
    // GUI thread.
    QmScanCapabilities capabilities;
};

qmScannerViewController::qmScannerViewController(qmScannerManager &manager, QWidget *parent)
    : QmViewController(parent)
    , m_manager(manager)
{
    setObjectName(QStringLiteral("qmScannerViewController"));
    m_devices = new QListWidget(this);
    m_devices->setObjectName(QStringLiteral("deviceList"));
    m_devices->setSelectionMode(QAbstractItemView::SingleSelection);
    m_devices->setMinimumWidth(200);
    connect(m_devices, &QListWidget::itemSelectionChanged, this, [this] { deviceSelectionChanged(); });

    // The order in which the three panels are added fixes their indexes: 0 default, 1 scanner, 2
    // camera. showPanel and currentPanel cast between Panel and these indexes, so the enum must
    // keep the same order.
    m_panels = new QStackedWidget(this);
    // Default panel.
    auto *empty = new QLabel(qmLocalized(QStringLiteral("scanner.panel.default")), m_panels);
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    m_panels->addWidget(empty);
    // Scanner panel.
    auto *scanner = new QWidget(m_panels);
    m_source = new QComboBox(scanner);
    m_mode = new QComboBox(scanner);
    m_resolution = new QComboBox(scanner);
    m_scan = new QPushButton(
        QIcon::fromTheme(QStringLiteral("scanner")), qmLocalized(QStringLiteral("scanner.scan")), scanner);
    m_cancel = new QPushButton(qmLocalized(QStringLiteral("scanner.cancel")), scanner);
    m_progress = new QProgressBar(scanner);
    // Progress arrives as a fraction and is multiplied by 1000, so 0.25 is shown as 250.
    m_progress->setRange(0, 1000);
    m_status = new QLabel(scanner);
    m_status->setWordWrap(true);
    connect(m_scan, &QPushButton::clicked, this, [this] { doScan(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { doCancel(); });
    auto *form = new QFormLayout;
    form->addRow(qmLocalized(QStringLiteral("scanner.source")), m_source);
    form->addRow(qmLocalized(QStringLiteral("scanner.mode")), m_mode);
    form->addRow(qmLocalized(QStringLiteral("scanner.resolution")), m_resolution);
    auto *scanButtons = new QHBoxLayout;
    scanButtons->addStretch();
    scanButtons->addWidget(m_cancel);
    scanButtons->addWidget(m_scan);
    auto *scannerLayout = new QVBoxLayout(scanner);
    scannerLayout->addLayout(form);
    scannerLayout->addStretch();
    scannerLayout->addWidget(m_progress);
    scannerLayout->addWidget(m_status);
    scannerLayout->addLayout(scanButtons);
    m_panels->addWidget(scanner);
    // Camera panel.
    auto *camera = new QWidget(m_panels);
    m_cameraFiles = new QListWidget(camera);
    // Several files can be chosen at once; doDownloadAll also depends on this, because selectAll
    // has no effect in single selection mode.
    m_cameraFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_cameraStatus = new QLabel(camera);
    auto *downloadSelected = new QPushButton(qmLocalized(QStringLiteral("camera.download")), camera);
    auto *downloadAll = new QPushButton(qmLocalized(QStringLiteral("camera.downloadAll")), camera);
    connect(downloadSelected, &QPushButton::clicked, this, [this] { doDownloadSelected(); });
    connect(downloadAll, &QPushButton::clicked, this, [this] { doDownloadAll(); });
    auto *cameraButtons = new QHBoxLayout;
    cameraButtons->addWidget(m_cameraStatus, 1);
    cameraButtons->addWidget(downloadAll);
    cameraButtons->addWidget(downloadSelected);
    auto *cameraLayout = new QVBoxLayout(camera);
    cameraLayout->addWidget(m_cameraFiles, 1);
    cameraLayout->addLayout(cameraButtons);
    m_panels->addWidget(camera);

    auto *split = new QSplitter(this);
    split->addWidget(m_devices);
    split->addWidget(m_panels);
    split->setStretchFactor(1, 1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    m_pendingReset.setSingleShot(true);
    // The step is moved out of the member before it runs, so a reset requested while it runs can
    // store a new step without destroying the one being executed. A moved-from function has no
    // defined content, hence the explicit nullptr.
    connect(&m_pendingReset, &QTimer::timeout, this, [this] {
        auto step = std::move(m_pendingResetStep);
        m_pendingResetStep = nullptr;
        if (step)
            step();
    });
    // Must come after the widgets exist, because it touches the buttons, the list and the bar.
    // With no session yet, the scan button starts disabled.
    setBusy(false);
}

qmScannerViewController::~qmScannerViewController()
{
    endLifecycle();
    // The manager is held by reference and can outlive this controller, so it must not keep
    // handlers that were made for it.
    if (m_manager.onDeviceAdded || m_manager.onDeviceRemoved) {
        m_manager.onDeviceAdded = nullptr;
        m_manager.onDeviceRemoved = nullptr;
    }
    // Asks a scan loop that is still running to stop. The loop owns its own reference to the
    // session, so the session stays valid until the loop has left scanPage.
    if (m_session && m_busy)
        m_session->scan->cancel();
    if (auto session = std::move(m_session))
        runOnWorker([session] {}); // a closing session may wait for the scanner
}

// An empty array stands for failure, both for a null image and for a failed write; deliverImage
// counts such a page as not converted.
QByteArray qmScannerViewController::pngData(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return {};
    return out;
}

// Delayed steps ask this before they act, so a retry or reset that comes due after the window was
// closed does nothing.
bool qmScannerViewController::windowVisible() const
{
    return window() && window()->isVisible();
}

// Handlers, list and panel are set up before browsing is switched on, so a device announced from
// then on finds all of them ready. Devices the manager already knows come in through rebuildList.
void qmScannerViewController::scannerWillAppear()
{
    qmLog().info(QStringLiteral("Scanner window will appear"));
    QPointer<qmScannerViewController> self(this);
    m_manager.onDeviceAdded = [self](const QmBrowsedDevice &device) {
        if (!self)
            return;
        auto *item = new QListWidgetItem(
            QIcon::fromTheme(device.kind == QmBrowsedDevice::Kind::scanner ? QStringLiteral("scanner")
                                                                           : QStringLiteral("camera-photo")),
            device.name(), self->m_devices);
        item->setData(kIdRole, device.persistentID());
    };
    m_manager.onDeviceRemoved = [self](const QmBrowsedDevice &device) {
        if (!self)
            return;
        // Runs from the last row to the first, because taking a row shifts the ones after it.
        // takeItem gives up ownership, so the item has to be deleted here.
        for (int i = self->m_devices->count() - 1; i >= 0; --i)
            if (self->m_devices->item(i)->data(kIdRole).toString() == device.persistentID())
                delete self->m_devices->takeItem(i);
        // Losing the scanner in use ends its session. Clearing m_scanner also makes sessionOpened
        // discard an opening that is still under way for this device.
        if (self->m_scanner && *self->m_scanner == device) {
            self->m_scanner.reset();
            if (auto session = std::move(self->m_session)) {
                // A scan may be running. Its worker then ends with a status other than good, and
                // the queued scanEnded clears the busy state; nothing here does that.
                session->scan->cancel();
                runOnWorker([session] {});
            }
            self->showPanel(Panel::defaultPanel);
        }
    };
    m_sessionOpenRetryCount = 0;
    rebuildList();
    showPanel(Panel::defaultPanel);
    m_manager.setBrowsing(true);
}

// Undoes scannerWillAppear. The delayed reset goes first, then the handlers and browsing, so
// nothing opens a new session while the current one is being given up. The cancel has to precede
// the move, which leaves m_session null.
void qmScannerViewController::scannerWillDisappear()
{
    qmLog().info(QStringLiteral("Scanner window will disappear"));
    m_pendingReset.stop();
    m_pendingResetStep = nullptr;
    m_manager.onDeviceAdded = nullptr;
    m_manager.onDeviceRemoved = nullptr;
    m_manager.setBrowsing(false);
    if (m_busy && m_session)
        m_session->scan->cancel();
    // The count is compared inside the queued steps of openSession and of the camera listing. Scan
    // steps do not compare it, so scanEnded still arrives after the window has closed and clears
    // the busy state.
    ++*m_generation; // answers of workers started before this are dropped
    m_scanner.reset();
    m_camera.reset();
    if (auto session = std::move(m_session))
        runOnWorker([session] {});
}

void qmScannerViewController::rebuildList()
{
    // Clearing a list with a selected row would announce a selection change and run
    // deviceSelectionChanged in the middle of the rebuild.
    QSignalBlocker block(m_devices);
    m_devices->clear();
    for (const QmBrowsedDevice &device : m_manager.devices()) {
        auto *item = new QListWidgetItem(
            QIcon::fromTheme(device.kind == QmBrowsedDevice::Kind::scanner ? QStringLiteral("scanner")
                                                                           : QStringLiteral("camera-photo")),
            device.name(), m_devices);
        item->setData(kIdRole, device.persistentID());
    }
}

// Setting the current row also selects it, so this takes the same path as a click and ends in
// deviceSelectionChanged. An unknown ID leaves the selection as it was.
void qmScannerViewController::selectDevice(const QString &persistentID)
{
    for (int i = 0; i < m_devices->count(); ++i)
        if (m_devices->item(i)->data(kIdRole).toString() == persistentID)
            m_devices->setCurrentRow(i);
}

void qmScannerViewController::showPanel(Panel panel)
{
    m_panels->setCurrentIndex(int(panel));
}

qmScannerViewController::Panel qmScannerViewController::currentPanel() const
{
    return Panel(m_panels->currentIndex());
}

QString qmScannerViewController::statusText() const
{
    return m_status->text();
}

void qmScannerViewController::setStatus(const QString &text)
{
    m_status->setText(text);
}

// The scan button depends on m_session as well as on the flag, so callers must set or release the
// session first and call this afterwards. The device list is locked during a scan, which keeps the
// user from opening another session in the middle of one.
void qmScannerViewController::setBusy(bool busy)
{
    m_busy = busy;
    m_scan->setEnabled(!busy && m_session);
    m_cancel->setEnabled(busy);
    m_devices->setEnabled(!busy);
    if (!busy)
        m_progress->setValue(0);
}

// Reacts to a new selection: a scanner gets a session, a camera gets its file list read by a
// worker. An empty selection leaves panel and session as they are.
void qmScannerViewController::deviceSelectionChanged()
{
    const QList<QListWidgetItem *> selected = m_devices->selectedItems();
    if (selected.isEmpty())
        return;
    // A choice made by the user starts with a full set of retries, whatever the previous device
    // used up.
    m_sessionOpenRetryCount = 0;
    const std::optional<QmBrowsedDevice> device
        = m_manager.device(selected.first()->data(kIdRole).toString());
    qmLog().info(QStringLiteral("selected device: ") + selected.first()->text());
    if (!device) {
        showPanel(Panel::defaultPanel);
        return;
    }
    if (device->kind == QmBrowsedDevice::Kind::scanner) {
        // Returning to the scanner whose session is still open reuses that session. This happens
        // after a look at a camera, because choosing a camera releases neither m_scanner nor
        // m_session.
        if (!(m_scanner && *m_scanner == *device && m_session))
            openSession(*device);
        showPanel(Panel::scanner);
    } else {
        m_camera = device;
        showPanel(Panel::camera);
        m_cameraFiles->clear();
        m_cameraStatus->setText(qmLocalized(QStringLiteral("camera.reading")));
        QPointer<qmScannerViewController> self(this);
        // The worker gets copies of everything it needs, so it does not reach into the controller
        // from its own thread.
        const auto backend = m_manager.cameraBackend();
        const QmCameraDevice camera = device->camera;
        const auto generation = m_generation;
        const int at = *generation;
        runOnWorker([self, backend, camera, generation, at] {
            // A missing backend and a camera that cannot be read give the same empty result, and
            // both end in the "unreadable" text below.
            const auto files = backend ? backend->files(camera) : std::nullopt;
            backOnGui(self, [files, camera, generation, at](qmScannerViewController *c) {
                // Two kinds of late answer are dropped: one from before the window was closed, and
                // one for a camera that is no longer chosen. If A is selected and then B, the
                // files of A arrive while m_camera is B and are ignored.
                if (*generation != at || !c->m_camera || !(c->m_camera->camera == camera))
                    return;
                c->m_cameraFiles->clear();
                if (!files) {
                    qmLog().warning(QStringLiteral("cameraDeviceView error: cannot read ") + camera.model);
                    c->m_cameraStatus->setText(qmLocalized(QStringLiteral("camera.unreadable")));
                    return;
                }
                for (const QmCameraFile &file : *files) {
                    auto *item = new QListWidgetItem(
                        QIcon::fromTheme(QStringLiteral("image-x-generic")), file.name, c->m_cameraFiles);
                    // The visible text is just the file name; the folder is needed too to find the
                    // file again for the download.
                    item->setData(kFileRole, QStringList { file.folder, file.name });
                }
                c->m_cameraStatus->setText(qmLocalized(QStringLiteral("camera.count")).arg(files->size()));
            });
        });
    }
    qmLog().info(QStringLiteral("selected device setup complete: ") + selected.first()->text());
}

// Starts connecting and returns at once; the outcome arrives in sessionOpened. An earlier session
// is let go first.
void qmScannerViewController::openSession(const QmBrowsedDevice &device)
{
    if (auto old = std::move(m_session))
        runOnWorker([old] {});
    // Set before the worker starts, because sessionOpened accepts an answer only if its ID matches
    // m_scanner.
    m_scanner = device;
    // m_session is null at this point, so this disables the scan button until the new session has
    // arrived.
    setBusy(false);
    setStatus(qmLocalized(QStringLiteral("scanner.connecting")));
    QPointer<qmScannerViewController> self(this);
    const auto backend = m_manager.scannerBackend();
    const QString id = device.persistentID();
    const auto generation = m_generation;
    const int at = *generation;
    runOnWorker([self, backend, id, generation, at] {
        // Stays at "other" when there is no backend, which sessionOpened reports as a plain
        // failure and does not retry.
        QmScanStatus status = QmScanStatus::other;
        auto session = std::make_shared<Session>();
        session->id = id;
        if (backend)
            session->scan = backend->open(id, &status);
        if (session->scan)
            session->capabilities = session->scan->capabilities();
        backOnGui(self, [id, status, session, generation, at](qmScannerViewController *c) mutable {
            // The window was closed in the meantime, so the new session is released and not
            // stored.
            if (*generation != at) {
                runOnWorker([session] {});
                return;
            }
            c->sessionOpened(
                id, session->scan ? QmScanStatus::good : status, session->scan ? session : nullptr);
        });
    });
}

// Takes the result of one opening attempt. A session for the current scanner is stored and its
// abilities fill the boxes; a busy device is tried again up to twice; any other failure is shown
// in the status line.
void qmScannerViewController::sessionOpened(
    const QString &id, QmScanStatus status, std::shared_ptr<Session> session)
{
    // The scanner may have been unplugged or replaced during the opening; its session is then
    // given up without a message.
    const bool current = m_scanner && m_scanner->persistentID() == id;
    if (!current) {
        if (session)
            runOnWorker([session] {});
        m_sessionOpenRetryCount = 0;
        return;
    }
    if (status == QmScanStatus::good && session) {
        qmLog().info(QStringLiteral("didOpenSessionWithError: success"));
        m_sessionOpenRetryCount = 0;
        m_session = std::move(session);
        const QmScanCapabilities &caps = m_session->capabilities;
        const auto fill = [](QComboBox *box, const QStringList &items, const QString &preferred) {
            box->clear();
            box->addItems(items);
            // MatchFixedString ignores case, so "color" is found for "Color". Without a match the
            // first item stays current: 75, 150, 300 selects 300, while 75, 150 selects 75.
            const int at = box->findText(preferred, Qt::MatchFixedString);
            if (at >= 0)
                box->setCurrentIndex(at);
            // A scanner that names no choices leaves the box empty and disabled; for mode and
            // resolution, scanOptions then falls back to its own defaults.
            box->setEnabled(!items.isEmpty());
        };
        fill(m_source, caps.sources, QString());
        fill(m_mode, caps.modes, QStringLiteral("Color"));
        QStringList resolutions;
        for (int r : caps.resolutions)
            resolutions << QString::number(r);
        fill(m_resolution, resolutions, QStringLiteral("300"));
        setStatus(QString());
        // Called after m_session is set, otherwise the scan button would stay disabled.
        setBusy(false);
        return;
    }
    qmLog().warning(QStringLiteral("didOpenSessionWithError (%1): %2")
                        .arg(status == QmScanStatus::deviceBusy ? kSessionBusy : errorFor(status).code)
                        .arg(qmScanStatusText(status)));
    if (status != QmScanStatus::deviceBusy) {
        m_sessionOpenRetryCount = 0;
        setStatus(qmLocalized(QStringLiteral("scanner.error.open")).arg(qmScanStatusText(status)));
        return;
    }
    // Traced from a fresh selection: the first busy answer finds 0 and retries, the second finds 1
    // and retries, the third finds 2 and gives up here. The count returns to 0 for the next
    // selection.
    if (m_sessionOpenRetryCount >= 2) {
        m_sessionOpenRetryCount = 0;
        qmLog().error(QStringLiteral(
            "Scanner connection failed after 2 retries — scanner may be in use by another app"));
        QPointer<qmScannerViewController> self(this);
        // Run from the event loop, so this function has returned before the panel changes and the
        // alert appears.
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            self->m_scanner.reset();
            self->showPanel(Panel::defaultPanel);
            showConnectionFailed();
        });
        return;
    }
    // The old count also sets the wait: none before the first retry, one retryUnit before the
    // second. resetScannerConnection adds resetDelay to each.
    const int n = m_sessionOpenRetryCount;
    m_sessionOpenRetryCount = n + 1;
    qmLog().info(
        QStringLiteral("Session open failed (-21345), retrying via connection reset in %1s (attempt %2/2)")
            .arg(QString::number(double(n), 'f', 1))
            .arg(n + 1));
    QPointer<qmScannerViewController> self(this);
    QTimer::singleShot(retryUnit * n, this, [self] {
        // Passing false keeps the count. Setting it back to 0 here would let a scanner that stays
        // busy be retried without end.
        if (self && self->windowVisible())
            self->resetScannerConnection(false);
    });
}

// Closes the session now and opens a new one after resetDelay. Calling it again during the wait
// restarts the wait with the newer step, so there is one pending reset at most.
void qmScannerViewController::resetScannerConnection(bool resetRetryBudget)
{
    if (!m_scanner) {
        qmLog().warning(QStringLiteral("No scanner device to reset"));
        return;
    }
    m_pendingReset.stop();
    // The ID and name are copied because m_scanner may be cleared or changed before the step runs.
    const QString id = m_scanner->persistentID();
    const QString name = m_scanner->name().isEmpty() ? QStringLiteral("unknown") : m_scanner->name();
    qmLog().info(QStringLiteral("Resetting scanner connection for: %1 (id: %2)")
                     .arg(name, id.isEmpty() ? QStringLiteral("-") : id));
    if (auto session = std::move(m_session))
        runOnWorker([session] {});
    setBusy(false);
    // Capturing plain this is enough: the step is stored in a member and started by a member
    // timer, so it does not outlive the controller.
    m_pendingResetStep = [this, id, name, resetRetryBudget] {
        if (!windowVisible())
            return;
        // Looked up afresh, because the device may have gone during the wait. If it has, the
        // scanner is forgotten and the user sees the connection alert.
        const std::optional<QmBrowsedDevice> found = m_manager.device(id);
        if (found && found->kind == QmBrowsedDevice::Kind::scanner) {
            if (resetRetryBudget)
                m_sessionOpenRetryCount = 0;
            openSession(*found);
            qmLog().info(QStringLiteral("Scanner connection reset initiated"));
            return;
        }
        qmLog().warning(QStringLiteral("Scanner %1 is no longer available — aborting reset").arg(name));
        m_scanner.reset();
        showPanel(Panel::defaultPanel);
        showConnectionFailed();
    };
    m_pendingReset.start(resetDelay);
}

// Reads the widgets, so it must be called on the GUI thread; doScan does so before it starts the
// worker.
QmScanOptions qmScannerViewController::scanOptions() const
{
    QmScanOptions options;
    options.source = m_source->currentText();
    options.mode = m_mode->count() ? m_mode->currentText() : QStringLiteral("Color");
    // The box holds the numbers as text, so "300" becomes 300; an empty box gives 300 as well.
    options.resolution = m_resolution->count() ? m_resolution->currentText().toInt() : 300;
    options.depth = 8;
    options.areaMM = m_area;
    return options;
}

// Scans on a worker, page by page. Steps queued from one thread run in the order they were posted,
// so each page has been delivered before scanEnded adds up the counts.
void qmScannerViewController::doScan()
{
    if (!m_session || m_busy)
        return;
    setBusy(true);
    // Throws away counts left from earlier work, so the final note covers this scan alone.
    takeDeliveryNote(nullptr);
    setStatus(qmLocalized(QStringLiteral("scanner.scanning")));
    const QmScanOptions options = scanOptions();
    const bool feeder = qmIsFeederSource(options.source);
    QPointer<qmScannerViewController> self(this);
    // The worker's own reference keeps the session open even if the device is removed or the
    // window closes during the scan.
    const auto session = m_session;
    runOnWorker([self, session, options, feeder] {
        int pages = 0;
        QmScanStatus status = QmScanStatus::good;
        // A feeder is read until a page fails. With three sheets there are three good pages, then
        // a fourth call returns noDocs, and scanEnded gets noDocs with pages = 3. Any other source
        // stops after one good page.
        while (true) {
            QmScanPage page;
            status = session->scan->scanPage(options, &page, [self](double done) {
                backOnGui(
                    self, [done](qmScannerViewController *c) { c->m_progress->setValue(int(done * 1000)); });
            });
            if (status != QmScanStatus::good)
                break;
            ++pages;
            backOnGui(self, [image = page.image](qmScannerViewController *c) { c->pageScanned(image); });
            if (!feeder)
                break;
        }
        backOnGui(self, [status, pages](qmScannerViewController *c) { c->scanEnded(status, pages); });
    });
}

// Only asks the session to stop. The busy state lasts until the worker has noticed and scanEnded
// has run.
void qmScannerViewController::doCancel()
{
    if (m_busy && m_session)
        m_session->scan->cancel();
}

void qmScannerViewController::pageScanned(const QImage &image)
{
    // Converts dots per metre to dots per inch for the log line: 11811 * 0.0254 = 299.9994,
    // rounded to 300. An image without a resolution is logged as 72.
    const int dpi = image.dotsPerMeterX() > 0 ? int(std::lround(image.dotsPerMeterX() * 0.0254)) : 72;
    qmLog().debug(QStringLiteral("Scan image size pixels=(%1, %2) dpi=%3")
                      .arg(image.width())
                      .arg(image.height())
                      .arg(dpi));
    deliverImage(image);
}

// Common end of scans and camera downloads. Each image raises exactly one of three counters: not
// converted, imported or refused. A missing handler counts as a refusal.
void qmScannerViewController::deliverImage(const QImage &image)
{
    const QByteArray png = pngData(image);
    if (png.isEmpty()) {
        qmLog().warning(QStringLiteral("handleScanData: smartDataForPNG returned nil — dropping scan"));
        ++m_unconverted;
        return;
    }
    if (handleScanData && handleScanData(png))
        ++m_imported;
    else
        ++m_refused;
}

// Reads the counters and sets them back to zero, so a second call reports nothing. Callers pass
// null when they want just the text or just the clearing. With 3 pages imported and 2 refused,
// *imported is 3 and the note speaks of 2.
QString qmScannerViewController::takeDeliveryNote(int *imported)
{
    if (imported)
        *imported = m_imported;
    QStringList notes;
    if (m_refused > 0)
        notes << qmLocalized(QStringLiteral("scanner.notImported")).arg(m_refused);
    if (m_unconverted > 0)
        notes << qmLocalized(QStringLiteral("scanner.notConverted")).arg(m_unconverted);
    if (m_refused > 0)
        qmLog().userWarn(QStringLiteral("#import %1 scanned page(s) not imported: no library is open").arg(m_refused));
    m_imported = m_refused = m_unconverted = 0;
    return notes.join(QLatin1Char(' '));
}

// Ends a scan on the GUI thread: unlocks the controls, collects the delivery counts, then picks
// the message for the status.
void qmScannerViewController::scanEnded(QmScanStatus status, int pages)
{
    setBusy(false);
    int imported = 0;
    const QString note = takeDeliveryNote(&imported);
    // A page the library did not take is never counted as imported.
    const auto report = [&](const QString &text) {
        // Joins text and note with a space and uses whichever is present if the other is empty.
        setStatus(note.isEmpty() ? text : text.isEmpty() ? note : text + QLatin1Char(' ') + note);
    };
    // An empty feeder is the usual end of a stack, but with no page scanned it means that nothing
    // was loaded, which is reported as an error further down.
    const bool normalEnd = status == QmScanStatus::good || (status == QmScanStatus::noDocs && pages > 0);
    if (normalEnd) {
        // With 3 pages imported and 1 refused, the text says 3 and the note follows. With none
        // imported and 2 refused, the note stands alone, so no "0 imported" appears.
        report(imported > 0 || note.isEmpty() ? qmLocalized(QStringLiteral("scanner.done")).arg(imported) : QString());
        return;
    }
    if (status == QmScanStatus::cancelled) {
        report(qmLocalized(QStringLiteral("scanner.cancelled")));
        return;
    }
    const ErrorName error = errorFor(status);
    qmLog().warning(QStringLiteral("Scanner error (%1 %2): %3")
                        .arg(QString::fromLatin1(error.name))
                        .arg(error.code)
                        .arg(qmScanStatusText(status)));
    switch (status) {
    case QmScanStatus::noDocs:
        report(qmLocalized(QStringLiteral("scanner.error.feederEmpty")));
        break;
    case QmScanStatus::jammed:
        report(qmLocalized(QStringLiteral("scanner.error.feederJammed")));
        break;
    case QmScanStatus::ioError:
        // Shows the delivery note, if there is one, and otherwise clears the "scanning" text.
        report(QString());
        qmShowAlert(qmLocalized(QStringLiteral("scanner.error.reconnecting.title")),
            qmLocalized(QStringLiteral("scanner.error.reconnecting.message")));
        // True restores the full number of retries, since this is a new fault and not a further
        // attempt at a busy device.
        resetScannerConnection(true);
        break;
    default:
        report(qmLocalized(QStringLiteral("scanner.error.other")).arg(qmScanStatusText(status)));
        break;
    }
}

// Downloads the chosen files one after another on a worker and sends each decoded picture through
// deliverImage, so it reaches the library as PNG whatever its format on the camera.
void qmScannerViewController::doDownloadSelected()
{
    if (!m_camera)
        return;
    QList<QmCameraFile> chosen;
    for (QListWidgetItem *item : m_cameraFiles->selectedItems()) {
        const QStringList parts = item->data(kFileRole).toStringList();
        if (parts.size() == 2)
            chosen.append({ parts.at(0), parts.at(1) });
    }
    if (chosen.isEmpty())
        return;
    QPointer<qmScannerViewController> self(this);
    const auto backend = m_manager.cameraBackend();
    const QmCameraDevice camera = m_camera->camera;
    // The counters are shared with scanning, so they are cleared before the first file arrives.
    takeDeliveryNote(nullptr);
    m_cameraStatus->setText(qmLocalized(QStringLiteral("camera.downloading")));
    runOnWorker([self, backend, camera, chosen] {
        for (const QmCameraFile &file : chosen) {
            const auto bytes = backend ? backend->download(camera, file) : std::nullopt;
            if (!bytes) {
                qmLog().warning(QStringLiteral("cameraDeviceView download error: ") + file.path());
                // One file that cannot be read does not stop the others.
                continue;
            }
            // Decoding is done on the worker, so large pictures do not hold up the GUI.
            QImage image = QImage::fromData(*bytes);
            backOnGui(self, [image, name = file.name, size = bytes->size()](qmScannerViewController *c) {
                if (image.isNull()) {
                    qmLog().warning(
                        QStringLiteral("handleScanData: NSImage init failed for %1 bytes — dropping scan")
                            .arg(size));
                    return;
                }
                c->deliverImage(image);
            });
        }
        // Queued last, so it runs after the deliveries and replaces the "downloading" text. The
        // status goes blank when there is nothing to note.
        backOnGui(self, [](qmScannerViewController *c) { c->m_cameraStatus->setText(c->takeDeliveryNote(nullptr)); });
    });
}

void qmScannerViewController::doDownloadAll()
{
    // Replaces the user's own selection, and all files remain selected afterwards.
    m_cameraFiles->selectAll();
    doDownloadSelected();
}

// ---- Window ---------------------------------------------------------------------------------

qmScannerWindowController::qmScannerWindowController(qmScannerManager &manager, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_content(new qmScannerViewController(manager, this))
{
    setObjectName(QStringLiteral("qmScannerWindowController"));
    setWindowTitle(qmLocalized(QStringLiteral("scanner.window.title")));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("scanner")));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_content);
    resize(720, 440);
    // Kept in a member so that another question can take its place. Returning true lets the window
    // close; closeEvent treats an empty function as a refusal.
    confirmCloseWhileBusy = [this] {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
            qmLocalized(QStringLiteral("scanner.busy.title")), QMessageBox::Ok | QMessageBox::Cancel, this);
        box.setInformativeText(qmLocalized(QStringLiteral("scanner.busy.message")));
        return box.exec() == QMessageBox::Ok;
    };
}

// Created on first use. The guarded pointer turns null if the window is deleted, and the next call
// then builds a new one.
qmScannerWindowController &qmScannerWindowController::shared()
{
    static QPointer<qmScannerWindowController> window;
    if (!window)
        window = new qmScannerWindowController(qmScannerManager::shared());
    return *window;
}

void qmScannerWindowController::showWindow()
{
    // Setup belongs to the change from hidden to visible. Repeating it for an open window would
    // rebuild the list and leave the chosen device's panel.
    if (!isVisible())
        m_content->scannerWillAppear();
    show();
    raise();
    activateWindow();
}

// close() runs closeEvent before it returns, so the flag is set exactly while that handler reads
// it. A hidden window is left alone, which keeps scannerWillDisappear from running a second time.
void qmScannerWindowController::closeWithoutAsking()
{
    if (!isVisible())
        return;
    m_closingQuietly = true;
    close();
    m_closingQuietly = false;
}

// Ties the window to one library. The old library is disconnected first, so its closing no longer
// affects a window that now serves another. Null leaves the window without a library.
void qmScannerWindowController::setLibrary(ZEBelvoraLibrary *library)
{
    if (m_library == library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    if (!library)
        return;
    // Its state change is announced later (and not at all once it is gone): both end the window.
    connect(library, &QObject::destroyed, this, &qmScannerWindowController::libraryClosed);
    connect(library, &ZEBelvoraLibrary::stateChanged, this, [this](LibraryState state) {
        if (state == LibraryState::closing || state == LibraryState::closed)
            libraryClosed();
    });
}

void qmScannerWindowController::libraryClosed()
{
    // A library may report closing, then closed, and then be destroyed. Disconnecting at the first
    // of these makes the window react once.
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = nullptr;
    qmLog().info(QStringLiteral("Scanner window closes with its library"));
    closeWithoutAsking();
}

void qmScannerWindowController::closeEvent(QCloseEvent *event)
{
    if (m_content->busy()) {
        // Asked before anything is changed: if the user declines, the scan goes on and the window
        // stays as it was. A quiet close skips the question but still cancels the scan.
        if (!m_closingQuietly && (!confirmCloseWhileBusy || !confirmCloseWhileBusy())) {
            event->ignore();
            return;
        }
        m_content->doCancel();
    }
    event->accept();
    // Runs just when the close is accepted, as the counterpart of scannerWillAppear in showWindow.
    m_content->scannerWillDisappear();
}

// Handler for finished PNG pages. False makes deliverImage count the page as refused; true says
// that the page was handed to the importer, not that the import has finished.
bool qmImportScanData(const QByteArray &png)
{
    const auto library = currentLibrary();
    auto *importer = library ? dynamic_cast<ZEImport *>(library->importModule()) : nullptr;
    // A null library gives a null importer, so the second test is reached only with a valid
    // library.
    if (!importer || library->isClosingOrClosed()) {
        qmLog().warning(QStringLiteral("Scanned page dropped: no library is open"));
        return false;
    }
    // Each page gets an import session of its own, marked as manual and as coming from the
    // scanner.
    auto session = std::make_shared<ZEImportSession>();
    session->isManualMode = true;
    session->via = QStringLiteral("scanner");
    importer->addImportData(png, QStringLiteral("public.png"), session);
    return true;
}

// Two commands share one window, and the stored setting tells which of them opened it. The same
// command again just raises the window; the other one closes it first, so showWindow sets it up
// anew.
void qmShowScannerWindowIn(qmScannerWindowController &window, bool fileMode, QmDefaults &settings)
{
    // Must be compared before it is overwritten below, or a change of mode would go unnoticed.
    const QString key = QStringLiteral("ScannerShowFileType");
    // A plain close: the other command's window goes without the question of a running scan.
    if (window.isVisible() && settings.boolValue(key) != fileMode)
        window.closeWithoutAsking();
    settings.setValue(key, fileMode);
    settings.sync();
    window.showWindow();
}

// Connects the shared window to the current library and to qmImportScanData before showing it.
// Without a library the window still opens, but its pages are refused.
void qmShowScannerWindow(bool fileMode)
{
    qmScannerWindowController &window = qmScannerWindowController::shared();
    window.setLibrary(currentLibrary().get());
    window.scanViewController()->handleScanData = qmImportScanData;
    qmShowScannerWindowIn(window, fileMode, QmDefaults::standard());
}
