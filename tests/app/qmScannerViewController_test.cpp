#include "foundation/QmDefaults.h"
#include "app/qmScannerViewController.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "foundation/QmInterop.h"
#include "library/ZEBelvoraLibrary.h"
#include "uikit/ZELocalization.h"

#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

using namespace std::chrono_literals;

namespace
{
class Alerts : public QmAlertPresenter
{
public:
    void showAlert(const QString &message, const QString &) override { shown << message; }
    bool confirm(const QString &, const QString &) override { return false; }
    void showError(const QString &message) override { shown << message; }
    QStringList shown;
};

QImage page(int dpi)
{
    QImage image(40, 30, QImage::Format_RGB888);
    image.fill(Qt::white);
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    return image;
}

// A scanner whose answers the test writes down: what each open says, and what each page says.
struct Script {
    std::mutex mutex;
    std::deque<QmScanStatus> opens; // empty: good
    std::deque<QmScanStatus> pages; // empty: good
    std::atomic<int> openCount { 0 };
    std::atomic<bool> blockScans { false };
    std::condition_variable cancelled;
    bool cancelRequested = false;
};

class FakeSession : public QmScanSession
{
public:
    explicit FakeSession(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    QmScanCapabilities capabilities() override
    {
        return { { "Flatbed", "ADF" }, { "Color", "Gray" }, { 150, 300, 600 } };
    }
    QmScanStatus scanPage(
        const QmScanOptions &options, QmScanPage *out, const std::function<void(double)> &progress) override
    {
        std::unique_lock lock(m_script->mutex);
        if (m_script->blockScans) {
            m_script->cancelled.wait(lock, [&] { return m_script->cancelRequested; });
            return QmScanStatus::cancelled;
        }
        QmScanStatus status = QmScanStatus::good;
        if (!m_script->pages.empty()) {
            status = m_script->pages.front();
            m_script->pages.pop_front();
        }
        if (status == QmScanStatus::good) {
            if (progress)
                progress(1.0);
            out->image = page(options.resolution);
            out->dpi = options.resolution;
        }
        return status;
    }
    void cancel() override
    {
        std::lock_guard lock(m_script->mutex);
        m_script->cancelRequested = true;
        m_script->cancelled.notify_all();
    }

private:
    std::shared_ptr<Script> m_script;
};

class FakeScanners : public QmScannerBackend
{
public:
    explicit FakeScanners(std::shared_ptr<Script> script)
        : script(std::move(script))
    {
    }
    QList<QmScanDevice> devices() override
    {
        std::lock_guard lock(script->mutex);
        return present ? QList<QmScanDevice> { { "fake:0", "Acme", "Scan 1", "flatbed scanner" } }
                       : QList<QmScanDevice> {};
    }
    bool present = true;
    std::unique_ptr<QmScanSession> open(const QString &, QmScanStatus *status) override
    {
        ++script->openCount;
        std::lock_guard lock(script->mutex);
        if (!script->opens.empty()) {
            *status = script->opens.front();
            script->opens.pop_front();
            if (*status != QmScanStatus::good)
                return nullptr;
        }
        *status = QmScanStatus::good;
        return std::make_unique<FakeSession>(script);
    }
    std::shared_ptr<Script> script;
};

QByteArray jpeg(int width)
{
    QImage image(width, 20, QImage::Format_RGB888);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return out;
}

class FakeCameras : public QmCameraBackend
{
public:
    QList<QmCameraDevice> cameras() override { return { { "Fake Camera", "usb:001,002" } }; }
    std::optional<QList<QmCameraFile>> files(const QmCameraDevice &) override
    {
        return QList<QmCameraFile> { { "/DCIM/100", "A.JPG" }, { "/DCIM/100", "B.JPG" },
            { "/DCIM/101", "C.JPG" } };
    }
    std::optional<QByteArray> download(const QmCameraDevice &, const QmCameraFile &file) override
    {
        downloaded << file.path();
        return jpeg(file.name == "A.JPG" ? 10 : file.name == "B.JPG" ? 20 : 30);
    }
    QStringList downloaded;
};

class ScannerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmSetAlertPresenter(alerts);
        manager = std::make_unique<qmScannerManager>(scanners, cameras, 50ms);
        window = std::make_unique<qmScannerWindowController>(*manager);
        content = window->scanViewController();
        content->retryUnit = 100ms;
        content->resetDelay = 50ms;
        content->handleScanData = [this](const QByteArray &png) {
            pngs << png;
            return true;
        };
        bool refreshed = false;
        manager->refresh([&] { refreshed = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return refreshed; }));
        window->showWindow();
    }
    void TearDown() override
    {
        window->close();
        window.reset();
        manager.reset();
        qmSetAlertPresenter(nullptr);
    }
    bool selectScanner()
    {
        content->selectDevice("fake:0");
        return testsupport::waitUntil([&] { return content->hasSession(); });
    }

    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FakeCameras> cameras = std::make_shared<FakeCameras>();
    std::shared_ptr<FakeScanners> scanners = std::make_shared<FakeScanners>(script);
    std::unique_ptr<qmScannerManager> manager;
    std::unique_ptr<qmScannerWindowController> window;
    qmScannerViewController *content = nullptr;
    QList<QByteArray> pngs;
};

int dpiOf(const QByteArray &png)
{
    return int(std::lround(QImage::fromData(png, "PNG").dotsPerMeterX() * 0.0254));
}
} // namespace

TEST_F(ScannerWindowTest, ScannedPageArrivesAsPngAt300DpiByDefault)
{
    ASSERT_TRUE(selectScanner());
    EXPECT_EQ(content->currentPanel(), qmScannerViewController::Panel::scanner);
    EXPECT_EQ(content->scanOptions().resolution, 300);
    EXPECT_EQ(content->scanOptions().mode, "Color");
    content->doScan();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pngs.size() == 1 && !content->busy(); }));
    EXPECT_TRUE(pngs.first().startsWith("\x89PNG"));
    EXPECT_EQ(dpiOf(pngs.first()), 300);
}

// With no library open the program's import takes no page: the Scan button's result says so and
// never that a page was imported.
TEST_F(ScannerWindowTest, APageNoLibraryTookIsReportedAsNotImported)
{
    ASSERT_FALSE(currentLibrary());
    content->handleScanData = qmImportScanData;
    ASSERT_TRUE(selectScanner());
    QPushButton *scan = nullptr;
    for (QPushButton *button : content->findChildren<QPushButton *>())
        if (button->text() == qmLocalized("scanner.scan") && button->isVisible())
            scan = button;
    ASSERT_TRUE(scan);
    ASSERT_TRUE(testsupport::waitUntil([&] { return scan->isEnabled(); }));
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !content->busy() && !content->statusText().isEmpty()
                                                && content->statusText() != qmLocalized("scanner.scanning"); }));
    EXPECT_EQ(content->statusText(), qmLocalized("scanner.notImported").arg(1));
    EXPECT_FALSE(content->statusText().contains(qmLocalized("scanner.done").arg(1)));
}

TEST_F(ScannerWindowTest, BusyScannerIsRetriedTwiceThenOneAlert)
{
    LogCapture log;
    script->opens = { QmScanStatus::deviceBusy, QmScanStatus::deviceBusy, QmScanStatus::deviceBusy };
    content->selectDevice("fake:0");
    ASSERT_TRUE(testsupport::waitUntil([&] { return alerts->shown.size() == 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(script->openCount, 3);
    EXPECT_EQ(content->sessionOpenRetryCount(), 0);
    EXPECT_EQ(log.lines->count("retrying via connection reset in 0.0s (attempt 1/2)"), 1);
    EXPECT_EQ(log.lines->count("retrying via connection reset in 1.0s (attempt 2/2)"), 1);
    EXPECT_EQ(log.lines->count("Scanner connection failed after 2 retries"), 1);
    EXPECT_EQ(content->currentPanel(), qmScannerViewController::Panel::defaultPanel);
    testsupport::waitUntil([] { return false; }, 300);
    EXPECT_EQ(alerts->shown.size(), 1);
}

TEST_F(ScannerWindowTest, BrokenConnectionShowsTheReconnectingAlertAndResets)
{
    ASSERT_TRUE(selectScanner());
    script->pages = { QmScanStatus::ioError };
    content->doScan();
    ASSERT_TRUE(testsupport::waitUntil([&] { return alerts->shown.size() == 1; }));
    EXPECT_EQ(alerts->shown.first(), qmLocalized("scanner.error.reconnecting.title"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return script->openCount == 2 && content->hasSession(); }));
    EXPECT_TRUE(pngs.isEmpty());
    content->doScan();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pngs.size() == 1; })) << "usable again after the reset";
}

TEST_F(ScannerWindowTest, FeederEndsNormallyWhenEmptyAfterTwoPages)
{
    ASSERT_TRUE(selectScanner());
    auto *source = content->findChildren<QComboBox *>().value(0);
    ASSERT_NE(source, nullptr);
    source->setCurrentText("ADF");
    ASSERT_EQ(content->scanOptions().source, "ADF");
    script->pages = { QmScanStatus::good, QmScanStatus::good, QmScanStatus::noDocs };
    content->doScan();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !content->busy() && pngs.size() == 2; }));
    EXPECT_TRUE(alerts->shown.isEmpty());
    EXPECT_EQ(content->statusText(), qmLocalized("scanner.done").arg(2));

    // An empty feeder at the first page is no success.
    script->pages = { QmScanStatus::noDocs };
    content->doScan();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !content->busy(); }));
    EXPECT_EQ(content->statusText(), qmLocalized("scanner.error.feederEmpty"));
}

TEST_F(ScannerWindowTest, ClosingDuringAScanAsksAndOkCancelsIt)
{
    ASSERT_TRUE(selectScanner());
    script->blockScans = true;
    content->doScan();
    ASSERT_TRUE(content->busy());
    int asked = 0;
    bool answer = false;
    window->confirmCloseWhileBusy = [&] {
        ++asked;
        return answer;
    };
    EXPECT_FALSE(window->close()) << "Cancel keeps the window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(content->busy());
    answer = true;
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asked, 2);
    {
        std::lock_guard lock(script->mutex);
        EXPECT_TRUE(script->cancelRequested);
    }
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ScannerWindowTest, ClosingWhileIdleAsksNothing)
{
    int asked = 0;
    window->confirmCloseWhileBusy = [&] {
        ++asked;
        return false;
    };
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asked, 0);
}

// The two menu commands store their mode before the window shows; switching commands closes the
// window without asking, even during a scan.
TEST_F(ScannerWindowTest, TheTwoCommandsStoreTheirModeAndSwitchWithoutAsking)
{
    testsupport::TempFolder folder;
    QmDefaults defaults(folder.filePath("defaults.ini"));
    int asked = 0;
    window->confirmCloseWhileBusy = [&] {
        ++asked;
        return true;
    };
    for (const bool fileMode : {true, true, false}) {
        qmShowScannerWindowIn(*window, fileMode, defaults);
        EXPECT_EQ(defaults.boolValue("ScannerShowFileType"), fileMode);
        EXPECT_TRUE(window->isVisible());
    }
    EXPECT_EQ(asked, 0);
}

TEST_F(ScannerWindowTest, TwoImagesChosenOnTheCameraArriveAsTwoPngs)
{
    content->selectDevice("Fake Camera@usb:001,002");
    EXPECT_EQ(content->currentPanel(), qmScannerViewController::Panel::camera);
    ASSERT_TRUE(testsupport::waitUntil([&] { return content->cameraFiles()->count() == 3; }));
    content->cameraFiles()->item(0)->setSelected(true);
    content->cameraFiles()->item(2)->setSelected(true);
    content->doDownloadSelected();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pngs.size() == 2; }));
    EXPECT_EQ(cameras->downloaded, QStringList({ "/DCIM/100/A.JPG", "/DCIM/101/C.JPG" }));
    QList<int> widths;
    for (const QByteArray &png : pngs)
        widths << QImage::fromData(png, "PNG").width();
    EXPECT_EQ(widths, QList<int>({ 10, 30 }));
}

TEST_F(ScannerWindowTest, BrowserReportsEachDeviceOnceAndItsRemoval)
{
    QList<QString> added;
    manager->onDeviceAdded = [&](const QmBrowsedDevice &d) { added << d.persistentID(); };
    bool done = false;
    manager->refresh([&] { done = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    EXPECT_TRUE(added.isEmpty()) << "known devices are not reported again";
    EXPECT_EQ(manager->devices().size(), 2);
    EXPECT_TRUE(manager->device("fake:0").has_value());
    EXPECT_FALSE(manager->device("nothing").has_value());

    // The scanner goes away while it is attached: it leaves the list and the panel.
    ASSERT_TRUE(selectScanner());
    {
        std::lock_guard lock(script->mutex);
        scanners->present = false;
    }
    done = false;
    manager->refresh([&] { done = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    EXPECT_FALSE(manager->device("fake:0").has_value());
    EXPECT_EQ(content->deviceList()->count(), 1);
    EXPECT_FALSE(content->hasSession());
    EXPECT_EQ(content->currentPanel(), qmScannerViewController::Panel::defaultPanel);
}
