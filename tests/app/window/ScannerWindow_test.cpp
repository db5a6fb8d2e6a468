/*
 * Drives the scanner window from the library menu against SANE's test device, and checks its ties
 * to the open library. The suite setup writes a SANE configuration of its own, then each test
 * opens a fresh library, opens the scanner from the menu and clicks the device before it acts. One
 * test closes the library and expects the window to go; the other scans a page and looks for its
 * record in the local database. Steps that finish later are polled for with a time limit.
 */
#include "MenuClicks.h"
#include "ProgramWindow.h"

#include "app/qmScannerViewController.h"
#include "uikit/ZELocalization.h"

#include <QListWidget>
#include <QPushButton>

using namespace programwindow;

namespace
{
// The program's scanner window over SANE's virtual "test" scanner (set before SANE is first used).
class LibraryScannerTest : public ProgramWindowTest
{
protected:
    static void SetUpTestSuite()
    {
        // Held for the whole suite, not per test: the environment variable keeps naming this
        // folder while both tests run.
        config = new testsupport::TempFolder;
        // SANE loads the backends named here, so a real scanner on the machine stays out of the
        // list.
        config->write("dll.conf", "test\n");
        config->write("test.conf", "number_of_devices 1\n");
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(config->path()));
    }
    static void TearDownTestSuite()
    {
        delete config;
        config = nullptr;
    }
    qmScannerWindowController *scannerWindow() const
    {
        // Hidden windows match too, so callers test visibility themselves; null means there is no
        // such window.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *scanner = qobject_cast<qmScannerWindowController *>(w))
                return scanner;
        return nullptr;
    }
    // Library > Scanner...; then a click on the test scanner in the window's list.
    qmScannerViewController *openScannerOnTheTestDevice()
    {
        clickMenuItem(window(), qmLocalized(QStringLiteral("library.menu.library")),
            qmLocalized(QStringLiteral("library.menu.scanner")));
        EXPECT_TRUE(testsupport::waitUntil([&] { return scannerWindow() && scannerWindow()->isVisible(); }));
        if (!scannerWindow())
            return nullptr;
        qmScannerViewController *content = scannerWindow()->scanViewController();
        QListWidget *devices = content->deviceList();
        // Looks the item up anew on each call, so no pointer is kept while events run and the list
        // may change. SANE puts the backend's name before the colon, as in "test:0".
        const auto testItem = [&]() -> QListWidgetItem * {
            for (int row = 0; row < devices->count(); ++row)
                if (devices->item(row)->data(Qt::UserRole + 1).toString().startsWith(QLatin1String("test:")))
                    return devices->item(row);
            return nullptr;
        };
        EXPECT_TRUE(testsupport::waitUntil([&] { return testItem() != nullptr; }, 30000))
            << "the SANE test backend shows no scanner";
        if (!testItem())
            return nullptr;
        // Item views take mouse clicks on their viewport, and the item's rectangle is in its
        // coordinates.
        QTest::mouseClick(devices->viewport(), Qt::LeftButton, {}, devices->visualItemRect(testItem()).center());
        EXPECT_TRUE(testsupport::waitUntil([&] { return content->hasSession(); }, 30000));
        return content;
    }
    static testsupport::TempFolder *config;
};
testsupport::TempFolder *LibraryScannerTest::config = nullptr;
} // namespace

// The scanner window belongs to its library: Close Library closes it too, so no page can be
// scanned into a library that is gone.
TEST_F(LibraryScannerTest, TheScannerWindowClosesWithItsLibrary)
{
    const auto library = openWindow(makeLibrary(QStringLiteral("Scans.belvora-space")));
    ASSERT_TRUE(library);
    qmScannerViewController *content = openScannerOnTheTestDevice();
    ASSERT_TRUE(content);
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    clickMenuItem(window(), qmLocalized(QStringLiteral("library.menu.library")),
        qmLocalized(QStringLiteral("library.menu.close")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !delegate->libraryController().currentDocument(); }, 30000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !scannerWindow()->isVisible(); }))
        << "the scanner window outlived its library";
}

// A page scanned while the library is open is imported, and only then the window says so.
TEST_F(LibraryScannerTest, AScannedPageBecomesADocumentOfTheOpenLibrary)
{
    const auto library = openWindow(makeLibrary(QStringLiteral("Scans.belvora-space")));
    ASSERT_TRUE(library);
    qmScannerViewController *content = openScannerOnTheTestDevice();
    ASSERT_TRUE(content);
    QPushButton *scan = nullptr;
    for (QPushButton *button : content->findChildren<QPushButton *>())
        if (button->text() == qmLocalized(QStringLiteral("scanner.scan")) && button->isVisible())
            scan = button;
    ASSERT_TRUE(scan && scan->isEnabled());
    QTest::mouseClick(scan, Qt::LeftButton);
    // Any text but the scanning one ends the wait, an error too; the check below then tells them
    // apart.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !content->busy() && content->statusText() != qmLocalized(QStringLiteral("scanner.scanning")); },
        60000));
    EXPECT_EQ(content->statusText(), qmLocalized(QStringLiteral("scanner.done")).arg(1));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            // Another process reads the file, so only committed records count. IS NOT 1 also keeps
            // rows where the mark is NULL.
            return queryStore(*library,
                       QStringLiteral("SELECT count(*) FROM records WHERE _entity='DocumentSchema' AND deleted_ IS NOT 1"))
                == QStringList { QStringLiteral("1") };
        },
        60000));
    // Closed while its library is still open, before TearDown destroys the delegate.
    scannerWindow()->closeWithoutAsking();
}
