// One content, one document, however many imports take it up at once: Import Folder... of a folder
// the user then watches (the folder walk and the watched folder import the same files together),
// and copies of one file under other names dropped together.

#include "Journey.h"
#include "JourneyScreens.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

using namespace journey;

namespace
{
// The checksum of each live document's file (the library's reader), with how many documents hold it.
QMap<QString, int> storedChecksums()
{
    QMap<QString, int> out;
    for (const QVariantMap &d : liveDocuments(readLibrary(libraryFolder(), {}, true))) {
        const QString checksum = QUrlQuery(QUrl(d.value(QStringLiteral("asset")).toString()))
                                     .queryItemValue(QStringLiteral("d"), QUrl::FullyDecoded);
        if (!checksum.isEmpty() && !d.value(QStringLiteral("busy")).toBool())
            ++out[checksum];
    }
    return out;
}

// Every content arrived, and none twice: waited for until all are there and no import runs, then
// for as long again as a watched folder's second look takes (it imports 10 s after it reports).
void expectEachOnce(QMainWindow *window, const QStringList &checksums, const QString &what)
{
    const auto arrived = [&] {
        const QMap<QString, int> stored = storedChecksums();
        return std::all_of(
            checksums.cbegin(), checksums.cend(), [&](const QString &c) { return stored.value(c) > 0; });
    };
    JOURNEY_WAIT(arrived(), what << " to arrive");
    EXPECT_TRUE(importsFinished(window));
    waitUntil([] { return false; }, 12000);
    EXPECT_TRUE(importsFinished(window));
    const QMap<QString, int> stored = storedChecksums();
    for (const QString &checksum : checksums)
        EXPECT_EQ(stored.value(checksum), 1) << what << ": documents with the content " << checksum;
}
} // namespace

TEST(Journey, ImportOnce)
{
    QMainWindow *window = nullptr;
    step(QStringLiteral("the sample library is ready"), [&] {
        window = sampleLibraryReady();
        ASSERT_TRUE(window);
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("all")));
    });
    step(QStringLiteral(
             "Import Folder... of three PDFs, then Add Tracker in the offer: each PDF arrives once"),
        [&] {
            // The home lies in a temporary folder, which the program rightly refuses to watch.
            const QString outside = qEnvironmentVariable("JOURNEY_OUTSIDE_TMP");
            if (outside.isEmpty())
                GTEST_SKIP() << "no folder outside the temporary ones on this machine";
            const QString folder = outside + QStringLiteral("/Rechnungen 2026");
            ASSERT_TRUE(QDir().mkpath(folder));
            QStringList checksums;
            for (const QString name : { QStringLiteral("oyo.pdf"), QStringLiteral("coolblue1.pdf"),
                     QStringLiteral("QualityHosting.pdf") }) {
                ASSERT_TRUE(QFile::copy(
                    fixture(QStringLiteral("invoices/") + name), folder + QLatin1Char('/') + name));
                checksums << assetChecksum(folder + QLatin1Char('/') + name);
            }
            bool chosen = false, offered = false;
            documentView(window)->setFocus(Qt::MouseFocusReason);
            whileModals([&] { pressKeys(window, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)); },
                [&](QWidget *dialog) {
                    if (qobject_cast<QFileDialog *>(dialog)) {
                        chooseInFileDialog(dialog, folder);
                        chosen = true;
                        return;
                    }
                    auto *box = qobject_cast<QMessageBox *>(dialog);
                    if (box && box->text() == shown(QStringLiteral("Add tracked folder"))) {
                        offered = true;
                        click(shownWithText(box, shown(QStringLiteral("Add Tracker"))));
                        return;
                    }
                    ADD_FAILURE() << "an unexpected dialog: "
                                  << (box ? box->text() + QLatin1Char(' ') + box->informativeText()
                                          : dialog->windowTitle());
                    dialog->close();
                });
            ASSERT_TRUE(chosen) << "the folder dialog did not open";
            ASSERT_TRUE(offered) << "no offer to watch the folder";
            expectEachOnce(window, checksums, QStringLiteral("the folder's PDFs"));
        });
    step(QStringLiteral("six copies of one PDF under other names, dropped together: one document"), [&] {
        const QString folder = home() + QStringLiteral("/Downloads/Kopien");
        ASSERT_TRUE(QDir().mkpath(folder));
        QStringList copies;
        for (int i = 1; i <= 6; ++i) {
            const QString copy = folder + QStringLiteral("/Rechnung (%1).pdf").arg(i);
            ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("invoices/NetpresseInvoice.pdf")), copy));
            copies << copy;
        }
        ASSERT_NO_FATAL_FAILURE(dropFiles(documentView(window), copies));
        expectEachOnce(window, { assetChecksum(copies.first()) }, QStringLiteral("the six copies"));
    });
}
