// A user abroad: a library in New Zealand dollars (a new library's own currency on a New Zealand desktop, chosen
// in the New Library dialog elsewhere) takes a bill whose amounts are written with a bare "$" in its currency, not
// in US dollars.

#include "Journey.h"
#include "JourneyScreens.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>

using namespace journey;

namespace
{
// Creates a library through the New Library dialog, starts the program again with a PDF, and
// checks the document that then turns up in that library's data and in the window's list. The
// steps run in order and share state by reference: the second sets the library folder and window
// that the third reads. The system locale's territory decides two things: whether NZD must already
// be selected in the dialog or is chosen by the test, and whether the tax is checked as well.
bool newZealandDesktop()
{
    return QLocale::system().territory() == QLocale::NewZealand;
}
} // namespace

TEST(Journey, Abroad)
{
    const QString folder = home() + QStringLiteral("/Libraries");
    QDir().mkpath(folder);
    QMainWindow *window = nullptr;
    QString library;
    step(QStringLiteral("the first start opens the sample library"), [&] {
        window = sampleLibraryReady();
        ASSERT_TRUE(window);
    });
    step(QStringLiteral("Library > New Library in New Zealand dollars"), [&] {
        ASSERT_NO_FATAL_FAILURE(clickMenu(window, { shown(QStringLiteral("library.menu.library")), shown(QStringLiteral("library.menu.newLibrary")) }));
        QWidget *dialog = shownWindow(shown(QStringLiteral("s.createTitle")));
        ASSERT_TRUE(dialog) << "no New Library dialog";
        ASSERT_NO_FATAL_FAILURE(replaceText(fieldForLabel(dialog, shown(QStringLiteral("s.nameLabel"))), QStringLiteral("Bills")));
        ASSERT_NO_FATAL_FAILURE(replaceText(fieldForLabel(dialog, shown(QStringLiteral("s.locationLabel"))), folder));
        // The cast gives null if the field beside the label is missing or is not a combo box, so
        // the assertion below covers both cases.
        auto *currency = qobject_cast<QComboBox *>(fieldForLabel(dialog, shown(QStringLiteral("s.currencyLabel"))));
        ASSERT_TRUE(currency) << "no currency in the New Library dialog";
        // On a New Zealand desktop the currency is only read, never set, so the dialog's own
        // preselection is what gets tested.
        if (newZealandDesktop()) {
            EXPECT_EQ(currency->currentText(), QStringLiteral("NZD")) << "a New Zealand desktop's new library";
        } else {
            // findText answers -1 when no entry matches, hence the check for at least 0 before the
            // index is used.
            const int nzd = currency->findText(QStringLiteral("NZD"));
            ASSERT_GE(nzd, 0) << "no NZD to choose";
            currency->setCurrentIndex(nzd);
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        ASSERT_TRUE(buttons);
        QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
        JOURNEY_WAIT(ok->isEnabled(), "OK to be enabled");
        click(ok);
        // absolutePath is the parent directory: a library at Libraries/X gives Libraries. The
        // folder and window are read only after this wait, so that they belong to the new library
        // and not to the sample one.
        JOURNEY_WAIT(QFileInfo(libraryFolder()).absolutePath() == folder, "the new library to open");
        library = libraryFolder();
        window = libraryWindow();
        ASSERT_TRUE(window);
    });
    step(QStringLiteral("a New Zealand bill opened with a second start arrives in New Zealand dollars"), [&] {
        ASSERT_FALSE(library.isEmpty());
        const QString pdf = copyFixture(QStringLiteral("invoices-2/nz_N20191216091633_INV_69220.pdf"), QStringLiteral("Downloads"));
        EXPECT_EQ(startProgramAgain({ pdf }), 0);
        QVariantMap bill;
        // A document counts once it is no longer busy and has an asset, so the values below are
        // not read from a half-finished import. The map is filled only on a match.
        JOURNEY_WAIT(([&] {
            for (const QVariantMap &d : liveDocuments(readLibrary(library, {}, true)))
                if (!d.value(QStringLiteral("busy")).toBool() && !d.value(QStringLiteral("asset")).toString().isEmpty()) {
                    bill = d;
                    return true;
                }
            return false;
        }()),
            "the bill in the library");
        EXPECT_EQ(bill.value(QStringLiteral("currencyCode")).toString(), QStringLiteral("NZD"));
        // The amount goes through a double and back to two decimals, so 2290.98 and 2290.980
        // compare equal.
        EXPECT_EQ(QString::number(bill.value(QStringLiteral("gross")).toString().toDouble(), 'f', 2), QStringLiteral("2290.98"));
        EXPECT_EQ(bill.value(QStringLiteral("date")).toString().left(10), QStringLiteral("2019-11-29"));
        // A library made there holds the country's GST rate, which the bill's tax bears out.
        if (newZealandDesktop()) {
            // At 15 % GST included in the gross, 2290.98 × 15 / 115 = 298.82.
            EXPECT_EQ(QString::number(bill.value(QStringLiteral("tax")).toString().toDouble(), 'f', 2), QStringLiteral("298.82"));
        }
        const QString uid = bill.value(QStringLiteral("uid")).toString();
        JOURNEY_WAIT(documentUids(window).contains(uid), "the list to show the bill");
    });
}
