/*
 * Checks how a PDF pane offers the values found on a page and how a chosen value reaches the
 * document record. A script answers for each page with typed entries, render turns these into
 * found elements with buttons over them, hovering makes one element current, and clicks and menu
 * commands write it to the record. Static hooks replace the script and the keyboard by members of
 * the fixture, which a test sets before it renders, hovers or clicks. A locked document refuses
 * some of the fields and still takes others. Loading panel, drop target and floating bar are
 * tested with the same view.
 */
#include "viewer/ZEPDFDetailViewController.h"

#include "common/DatabaseFixture.h"
#include "foundation/QmDates.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "pdf/PdfTestSupport.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "viewer/PDFControlsOverlay.h"
#include "viewer/ZEPDFButton.h"
#include "viewer/ZEPDFController.h"
#include "viewer/ZEPDFDropTargetView.h"
#include "viewer/ZEPDFView.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

// Amounts are made from text, so they are exact decimals and can be compared with ==; a double
// would bring its binary rounding along.
Decimal dec(const char *text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

// One finding as the script reports it: its kind, its value and the place on the page.
QVariantMap entry(const QString &type, const QVariant &value, const QVariantMap &box)
{
    return { { QStringLiteral("type"), type }, { QStringLiteral("value"), value }, { QStringLiteral("box"), box } };
}

// Page coordinates measured from the top left corner. The default size suits tests in which only
// the position matters.
QVariantMap box(double x, double y, double w = 40, double h = 12)
{
    return { { QStringLiteral("x"), x }, { QStringLiteral("y"), y }, { QStringLiteral("w"), w }, { QStringLiteral("h"), h } };
}

// Wraps the entries as the controller expects them from the script: a success flag, and the list
// under info and found.
QVariantMap answer(const QVariantList &found)
{
    return { { QStringLiteral("success"), true }, { QStringLiteral("info"), QVariantMap{ { QStringLiteral("found"), found } } } };
}

// The invoice number differs from page to page while the total stays the same.
QList<QStringList> pages(int count)
{
    QList<QStringList> result;
    for (int i = 0; i < count; ++i)
        result.append({ QStringLiteral("Invoice INV-%1").arg(i + 1), QStringLiteral("Total 119.00") });
    return result;
}

class DetailTest : public DatabaseFixture
{
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        defaults = std::make_unique<QmDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
        settings = SettingsSchema::qmSingleton(moc);
        // The listed rates decide two things below: which tax commands the menu offers, and
        // whether a clicked tax is booked under a rate or as a total only.
        settings->setQmTaxRates({ { QStringLiteral("19"), TaxRate{ 19 } }, { QStringLiteral("7"), TaxRate{ 7 } },
            { QStringLiteral("16"), TaxRate{ 16 } } });
        doc = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("DOC1"), QStringLiteral("A title"));
        moc->qmSaveAndHandleError();
        // Reads the member at the time of the call, so a test can change the answer between two
        // renders. The counter shows how many pages were asked about.
        ZEPDFController::setFoundScript([this](const QString &, const QVariantMap &) -> std::optional<QVariantMap> {
            ++scriptCalls;
            return scriptAnswer;
        });
        // The controller asks for Alt when it renders, the detail view for all modifiers on hover
        // and click. Both read the same member, so real keys held during the run play no part.
        ZEPDFController::setOptionKeyProbe([this] { return modifiers.testFlag(Qt::AltModifier); });
        ZEPDFDetailViewController::setModifierProbe([this] { return modifiers; });
        detail = std::make_unique<ZEPDFDetailViewController>(nullptr, nullptr, defaults.get());
        detail->resize(900, 1200);
        // The pointer away from the window: no button gets a real enter event.
        QCursor::setPos(QPoint(4000, 4000));
        detail->move(0, 0);
        // Really shown, because isVisible on a child widget is true only when its window is
        // visible too.
        detail->show();
    }
    void TearDown() override
    {
        // The hooks capture this fixture, so they are emptied before it dies, and after the view
        // that calls them has gone.
        detail.reset();
        ZEPDFController::setFoundScript({});
        ZEPDFController::setOptionKeyProbe({});
        ZEPDFDetailViewController::setModifierProbe({});
        ZEPDFView::setCommitObserver({});
        DatabaseFixture::TearDown();
    }
    void show(DocumentSchema *d, const QByteArray &pdf)
    {
        detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(d));
        controller()->setAssetData(pdf);
        // Lets pending layout and paint events run, so that geometry is settled when a test reads
        // it.
        QCoreApplication::processEvents();
    }
    ZEPDFController *controller() const { return detail->pdfController(); }
    ZEPDFView *view() const { return detail->pdfView(); }
    // The safety mode sits in the shared settings and not in the document, so a test that goes on
    // with other records has to set it back. Saving here also leaves the context without changes,
    // which later checks rely on.
    void lock(DocumentSchema *d)
    {
        settings->setValue(QStringLiteral("sRevisionSafetyMode"), 1);
        d->setValue(QStringLiteral("confirmed"), true);
        moc->qmSaveAndHandleError();
        ASSERT_TRUE(d->qmIsLocked());
    }
    // Lists what a user would see: hidden actions are left out and a separator appears as "-".
    QStringList menuTitles(QMenu *menu)
    {
        QStringList titles;
        for (QAction *a : menu->actions())
            if (a->isVisible())
                titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return titles;
    }
    // Makes the element current as the pointer entering its button does.
    void hover(const ZEFoundElementPtr &e) { detail->didMouseEnter(e); }

    std::unique_ptr<QmDefaults> defaults;
    SettingsSchema *settings = nullptr;
    DocumentSchema *doc = nullptr;
    std::unique_ptr<ZEPDFDetailViewController> detail;
    // While this is empty the script gives no answer, and no buttons are made.
    std::optional<QVariantMap> scriptAnswer;
    // Goes up by one for each page the script is asked about; tests set it to 0 to count a single
    // render.
    int scriptCalls = 0;
    Qt::KeyboardModifiers modifiers;
};

} // namespace

TEST_F(DetailTest, PaneStatesFollowBytesAndLoadingState)
{
    const QByteArray pdf = pdftest::textPdf(pages(1));
    // No bytes (nullopt) and unreadable bytes are separate cases: both leave the pane without a
    // document, and neither brings up the panel by itself.
    struct Case {
        std::optional<QByteArray> bytes;
        qint64 state;
        bool document;
        bool panel;
        QString text;
    };
    const QList<Case> cases = {
        { pdf, 0, true, false, {} },
        { std::nullopt, 1, false, true, QStringLiteral("asset.loading") },
        { std::nullopt, 2, false, true, QStringLiteral("asset.failed") },
        { std::nullopt, 0, false, false, {} },
        { QByteArray("not a pdf at all"), 0, false, false, {} },
    };
    detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc));
    for (const Case &c : cases) {
        // The state is set before the bytes, since arriving bytes take a panel away.
        controller()->setAssetLoadingState(c.state);
        controller()->setAssetData(c.bytes);
        EXPECT_EQ(controller()->pdfDoc() != nullptr, c.document) << c.state;
        EXPECT_EQ(controller()->loadingOverlayView() != nullptr, c.panel) << c.state;
        if (c.panel) {
            QLabel *label = controller()->loadingOverlayView()->findChild<QLabel *>(QStringLiteral("loadingText"));
            // Holds with and without a translation: the label is either the bare key, or a text
            // containing the part after the dot, such as "loading" from "asset.loading".
            EXPECT_TRUE(label->text().contains(c.text.section(QLatin1Char('.'), 1)) || label->text() == c.text);
            // Loading and failure share one panel; the retry button is what sets them apart, and
            // it appears in state 2 only.
            EXPECT_EQ(!controller()->loadingOverlayView()->findChild<QPushButton *>(QStringLiteral("retryButton"))->isHidden(), c.state == 2);
        }
        // Back to a neutral state before the next case.
        controller()->setAssetLoadingState(0);
        controller()->setAssetData(std::nullopt);
    }
    // Bytes arriving while the spinner shows remove it at once.
    controller()->setAssetLoadingState(1);
    ASSERT_NE(controller()->loadingOverlayView(), nullptr);
    controller()->setAssetData(pdf);
    EXPECT_EQ(controller()->loadingOverlayView(), nullptr);
    EXPECT_NE(controller()->pdfDoc(), nullptr);
}

TEST_F(DetailTest, SameBytesKeepTheDocumentAndOverlaysAndANewSelectionClearsThePanel)
{
    scriptAnswer = answer({ entry(QStringLiteral("amount"), 119.0, box(72, 700)) });
    const QByteArray pdf = pdftest::textPdf(pages(1));
    show(doc, pdf);
    controller()->render();
    const SmartPDFDocument::Ptr shown = controller()->pdfDoc();
    ASSERT_EQ(controller()->overlays().size(), 1);
    // Equal bytes are not a new file. The pointer stays the same, so the document was not opened
    // again and the buttons laid over it still belong to it.
    controller()->setAssetData(QByteArray(pdf));
    EXPECT_EQ(controller()->pdfDoc(), shown);
    EXPECT_EQ(controller()->overlays().size(), 1);

    controller()->setAssetLoadingState(2);
    ASSERT_NE(controller()->loadingOverlayView(), nullptr);
    DocumentSchema *other = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("DOC2"));
    // The new record has no file. Both the failure panel and the PDF of the previous record must
    // go, or they would be taken for its own.
    detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(other));
    EXPECT_EQ(controller()->loadingOverlayView(), nullptr);
    EXPECT_EQ(controller()->pdfDoc(), nullptr);
    // A document without file shows the drop target instead.
    EXPECT_TRUE(detail->dropImage()->isVisible());
}

TEST_F(DetailTest, OverlaysOnlyOnTheFirstThreePagesAndInPageModesOnlyTheVisibleOnes)
{
    scriptAnswer = answer({ entry(QStringLiteral("identifier"), QStringLiteral("INV-1"), box(72, 760)) });
    show(doc, pdftest::textPdf(pages(10)));
    // At this scale several pages fit into the window, so the limit of three pages below does not
    // come from what is visible.
    view()->setScaleFactor(0.3);
    view()->setDisplayMode(1);
    controller()->render();
    QSet<int> pagesWithButtons;
    for (ZEPDFButton *b : controller()->overlays())
        pagesWithButtons << b->page;
    EXPECT_EQ(pagesWithButtons, (QSet<int>{ 0, 1, 2 }));
    // One call for each page that gets buttons; the other seven pages are not even scanned.
    EXPECT_EQ(scriptCalls, 3);

    view()->setDisplayMode(0);
    view()->goToPage(0);
    scriptCalls = 0;
    controller()->render();
    // In this mode only the page in view is scanned, so one call is enough for a document of ten
    // pages.
    EXPECT_EQ(scriptCalls, 1);
    ASSERT_EQ(controller()->overlays().size(), 1);
    EXPECT_EQ(controller()->overlays().first()->page, 0);
    // Index 5 is in view but lies beyond the first three pages. Both conditions have to hold, so
    // no buttons are left.
    view()->goToPage(5);
    controller()->render();
    EXPECT_TRUE(controller()->overlays().isEmpty());
}

TEST_F(DetailTest, ButtonsOfTheScriptAnswer)
{
    // Gross, tax, date and the title "A title" are what the findings are compared with; a match
    // frames the button.
    doc->setGross(dec("0"));
    doc->setTax(dec("19.00"));
    doc->setValue(QStringLiteral("date"), QDate(2024, 3, 5).startOfDay());
    // A day is reported as a number of days, not as text.
    const qint64 day = qmDays(QDate(2024, 3, 5));
    // A map with x, y and w only, to show that an incomplete box counts as no box.
    QVariantMap noH = box(10, 10);
    noH.remove(QStringLiteral("h"));
    scriptAnswer = answer({
        entry(QStringLiteral("amount"), 0.0, box(72, 700)), // 0.00 never matches a gross of 0
        entry(QStringLiteral("amount"), 19.0, box(72, 680)), // the tax: tax colour, framed
        entry(QStringLiteral("amount"), 1.005, box(72, 660)), // read from its text: 1.01
        entry(QStringLiteral("day"), day, box(72, 640)),
        entry(QStringLiteral("day"), QStringLiteral("2024-03-05"), box(72, 620)), // text: skipped
        entry(QStringLiteral("amount"), 5.0, noH), // box without h: skipped
        entry(QStringLiteral("amount"), 5.0, box(std::nan(""), 10)), // not finite: skipped
        entry(QStringLiteral("amount"), 5.0, box(1e7, 1e7)), // far outside the page: skipped
        entry(QStringLiteral("amount"), QStringLiteral("5.00"), box(72, 600)), // text amount: skipped
        entry(QStringLiteral("colour"), QStringLiteral("red"), box(72, 580)), // unknown type
        QStringLiteral("not an entry"),
        entry(QStringLiteral("identifier"), QStringLiteral("A title"), box(72, 560)),
        entry(QStringLiteral("vatid"), QStringLiteral("DE123456789"), box(72, 540)),
    });
    show(doc, pdftest::textPdf(pages(1)));
    controller()->render();
    const QList<ZEPDFButton *> buttons = controller()->overlays();
    // Seven of the thirteen entries are dropped without stopping the ones after them. The rest
    // keep the order of the answer: amounts 0.00, 19.00 and 1.01, then the date, the identifier
    // and the VAT ID.
    ASSERT_EQ(buttons.size(), 6);
    // Gives null for a button of another kind, so the checks below also show that the type is
    // right.
    auto number = [](ZEPDFButton *b) { return dynamic_cast<ZEFoundNumber *>(b->representedObject().get()); };
    EXPECT_FALSE(buttons[0]->highlighted);
    EXPECT_EQ(buttons[0]->property("keyColor").value<QColor>(), ZEKeyColor::amount());
    EXPECT_TRUE(buttons[1]->highlighted);
    EXPECT_EQ(buttons[1]->property("keyColor").value<QColor>(), ZEKeyColor::tax());
    ASSERT_TRUE(number(buttons[2]));
    // As a double, 1.005 lies slightly below its written value and would round to 1.00. Taken from
    // its text it is exactly 1.005 and rounds up to 1.01.
    EXPECT_EQ(number(buttons[2])->decimalNumber->toString(), QStringLiteral("1.01"));
    auto *date = dynamic_cast<ZEFoundDate *>(buttons[3]->representedObject().get());
    ASSERT_TRUE(date && date->date);
    EXPECT_EQ(date->date->date(), QDate(2024, 3, 5));
    EXPECT_TRUE(buttons[3]->highlighted);
    EXPECT_TRUE(buttons[4]->highlighted);
    EXPECT_TRUE(buttons[4]->toolTip().contains(QStringLiteral("A title")));
    EXPECT_FALSE(buttons[5]->highlighted); // no contact
    // The buttons sit over their boxes, turned into the viewport.
    const QRectF expected = view()->convertFromTopLeftPage(0, QRectF(72, 700, 40, 12));
    EXPECT_NEAR(buttons[0]->geometry().center().x(), expected.center().x(), 2);
    EXPECT_NEAR(buttons[0]->geometry().center().y(), expected.center().y(), 2);

    // Alt held at render: every amount that does not match the gross takes the tax colour.
    modifiers = Qt::AltModifier;
    controller()->render();
    // The list is fetched anew, because render has replaced the buttons and the pointers taken
    // before no longer belong to the pane.
    EXPECT_EQ(controller()->overlays()[0]->property("keyColor").value<QColor>(), ZEKeyColor::tax());
}

// Removing a button that has the pointer over it must also reset the hover state. Otherwise the
// context menu would go on offering commands for a value whose button is gone.
TEST_F(DetailTest, RemovingTheButtonsForgetsTheHoveredValue)
{
    scriptAnswer = answer({ entry(QStringLiteral("amount"), 12.5, box(72, 700)) });
    show(doc, pdftest::textPdf(pages(1)));
    controller()->render();
    ASSERT_EQ(controller()->overlays().size(), 1);
    hover(controller()->overlays().first()->representedObject());
    ASSERT_EQ(detail->isPointerInsideOfButton, 1);
    // A render while the pointer rests on the button: no exit event comes for the removed one.
    controller()->render();
    EXPECT_EQ(detail->isPointerInsideOfButton, 0);
    EXPECT_EQ(detail->currentElement, nullptr);
    // The commands for a value depend on the hovered element and not on the point given, so this
    // menu shows whether the element was forgotten.
    QMenu *menu = view()->menuForPoint(QPoint(10, 10));
    EXPECT_FALSE(menuTitles(menu).contains(QStringLiteral("Set Amount")));
    // The menu belongs to the caller.
    delete menu;
}

TEST_F(DetailTest, ContextMenuByElementKindAndLock)
{
    show(doc, pdftest::textPdf(pages(1)));
    struct Case {
        ZEFoundElementPtr element;
        bool locked;
        QStringList block;
    };
    // The commands for an amount are built from the rates in the settings and in their order: one
    // for the amount, one for each of the three rates and a separator, five in all.
    QStringList amountBlock{ QStringLiteral("Set Amount") };
    for (double rate : settings->qmTaxRatesList())
        amountBlock << QStringLiteral("Set Tax as %1%").arg(rate);
    amountBlock << QStringLiteral("-");
    ASSERT_EQ(amountBlock.size(), 5);
    const QList<Case> cases = {
        { std::make_shared<ZEFoundNumber>(dec("7.00")), false, amountBlock },
        { std::make_shared<ZEFoundNumber>(dec("7.00")), true, { QStringLiteral("-") } },
        { std::make_shared<ZEFoundDate>(QDateTime::currentDateTime()), false, { QStringLiteral("Set Date"), QStringLiteral("-") } },
        { std::make_shared<ZEFoundIBAN>(QStringLiteral("DE89370400440532013000")), true,
            { QStringLiteral("Set IBAN"), QStringLiteral("Set IBAN for Contact"), QStringLiteral("-") } },
        { std::make_shared<ZEFoundVatId>(QStringLiteral("DE1")), true, { QStringLiteral("Set VAT ID for Contact"), QStringLiteral("-") } },
        { std::make_shared<ZEFoundIdentifier>(QStringLiteral("X")), false,
            { QStringLiteral("Set Title"), QStringLiteral("Set Reference"), QStringLiteral("-") } },
        { nullptr, false, {} },
    };
    for (const Case &c : cases) {
        // A fresh record for each case, so that a lock or a value from the case before does not
        // carry over.
        DocumentSchema *d = qmCreateRecord<DocumentSchema>(moc);
        moc->qmSaveAndHandleError();
        detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(d));
        if (c.locked)
            lock(d);
        // Sets by hand the two members the menu is built from; without an element the count is 0
        // as well.
        detail->isPointerInsideOfButton = c.element ? 1 : 0;
        detail->currentElement = c.element;
        QMenu *menu = view()->menuForPoint(QPoint(10, 10));
        const QStringList titles = menuTitles(menu);
        EXPECT_EQ(titles.mid(0, c.block.size()), c.block) << titles.join(QLatin1Char('|')).toStdString();
        // The first entry after the block for the value. It shows that the block ends where
        // expected; without an element the block is empty and this is the first entry of the menu.
        const QString next = titles.value(c.block.size());
        // On a locked document the commands that would fill fields from the selection are missing,
        // so the tag command moves up to this place.
        EXPECT_EQ(next, c.locked ? QStringLiteral("Add selection as tag") : QStringLiteral("Set selection as contact"));
        EXPECT_EQ(titles.contains(QStringLiteral("PDF Document")), !c.locked);
        delete menu;
        // The mode holds for all documents of the database, so it is taken back before the next
        // case.
        settings->setValue(QStringLiteral("sRevisionSafetyMode"), 0);
    }
}

TEST_F(DetailTest, SelectionCommands)
{
    doc->setNotes(QStringLiteral("Paid"));
    moc->qmSaveAndHandleError();
    show(doc, pdftest::textPdf({ { QStringLiteral("ACME   Corp"), QStringLiteral("Total 119.00") } }));
    // Nothing selected (or blanks only): the text items are disabled, the commands do nothing.
    QMenu *menu = view()->menuForPoint(QPoint(10, 10));
    for (QAction *a : menu->actions())
        if (a->objectName() == QLatin1String("Set selection as contact") || a->objectName() == QLatin1String("Set selection as title")
            || a->objectName() == QLatin1String("Add selection to note"))
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    delete menu;
    view()->doCreateReference();
    EXPECT_TRUE(doc->name().isEmpty());

    // The strip covers the full width and the top 78 points, which takes in the first line of text
    // and ends above the second.
    view()->selectWords(0, QRectF(0, 0, 595, 78));
    // The three blanks between the words come out as one.
    ASSERT_EQ(view()->selectionText(), QStringLiteral("ACME Corp"));
    view()->doCreateNote();
    // The selection is put straight after the existing note, with neither blank nor line break
    // between them.
    EXPECT_EQ(doc->notes(), QStringLiteral("PaidACME Corp"));
    view()->doCreateTitle();
    EXPECT_EQ(doc->title(), QStringLiteral("ACME Corp"));
    // This command fills the name, whereas doSetReference, tested further down, fills the field
    // called reference and leaves the name empty.
    view()->doCreateReference();
    EXPECT_EQ(doc->name(), QStringLiteral("ACME Corp"));
    // With no contact set, one is created from the selected text and linked to the document.
    view()->doCreateContact();
    ASSERT_NE(doc->qmContact(), nullptr);
    EXPECT_EQ(doc->qmContact()->title(), QStringLiteral("ACME Corp"));
}

TEST_F(DetailTest, ClicksOnFoundValues)
{
    // These figures tell two ways of reckoning apart. With a tax of 26.00, dividing by the gross
    // would give exactly 16 %, a listed rate. On the net of 136.50 it is 19.05 %, which is not
    // listed.
    doc->setGross(dec("162.50"));
    doc->setTax(dec("19.00"));
    moc->qmSaveAndHandleError();
    show(doc, pdftest::textPdf(pages(1)));
    // Alt+Shift adds the amount to the tax: 26.00 of 162.50 is no listed rate, so the total only.
    modifiers = Qt::AltModifier | Qt::ShiftModifier;
    // Adding means 19.00 + 7.00 = 26.00; without Shift the clicked amount replaces the tax.
    detail->didClick(std::make_shared<ZEFoundNumber>(dec("7.00")));
    EXPECT_EQ(doc->tax(), dec("26.00"));
    EXPECT_TRUE(doc->qmTaxDetailsList().isEmpty());
    // A tax that is 19 % of the gross goes to that rate.
    doc->setGross(dec("119.00"));
    modifiers = Qt::AltModifier;
    // The rate is reckoned on the net: 19.00 / (119.00 - 19.00) = 19 %. That rate is listed, so
    // the amount is also booked under it.
    detail->didClick(std::make_shared<ZEFoundNumber>(dec("19.00")));
    ASSERT_EQ(doc->qmTaxDetailsList().size(), 1);
    EXPECT_EQ(doc->taxForRate(dec("19")), dec("19.00"));
    // 26.00 of 162.50 is 19.05 %, a rate missing from the list: total only.
    doc->setGross(dec("162.50"));
    // Replaces both the total and the booking of the step before. If the 19.00 stayed under its
    // rate, the parts would no longer agree with the total of 26.00.
    detail->didClick(std::make_shared<ZEFoundNumber>(dec("26.00")));
    EXPECT_TRUE(doc->qmTaxDetailsList().isEmpty());
    EXPECT_EQ(doc->tax(), dec("26.00"));
    modifiers = {};
    // Without modifiers a clicked amount goes to the gross.
    detail->didClick(std::make_shared<ZEFoundNumber>(dec("150.00")));
    EXPECT_EQ(doc->gross(), dec("150.00"));

    lock(doc);
    // One click of each kind on the locked document: amount, date and title are refused, while the
    // IBAN is still taken.
    detail->didClick(std::make_shared<ZEFoundNumber>(dec("1.00")));
    detail->didClick(std::make_shared<ZEFoundDate>(QDate(2020, 1, 1).startOfDay()));
    detail->didClick(std::make_shared<ZEFoundIdentifier>(QStringLiteral("NEW")));
    detail->didClick(std::make_shared<ZEFoundIBAN>(QStringLiteral("DE89370400440532013000")));
    EXPECT_EQ(doc->gross(), dec("150.00"));
    EXPECT_FALSE(doc->date().isValid());
    EXPECT_EQ(doc->title(), QStringLiteral("A title"));
    EXPECT_EQ(doc->stringValue(QStringLiteral("iban")), QStringLiteral("DE89370400440532013000"));
    // The accepted IBAN has been saved by the click itself, and the refused clicks have left
    // nothing unsaved.
    EXPECT_FALSE(moc->hasChanges());
}

TEST_F(DetailTest, HoverPostsTheHighlights)
{
    show(doc, pdftest::textPdf(pages(1)));
    QList<QVariantMap> posted;
    // Declared after the list, so it is destroyed first and the observer bound to it does not
    // outlive what it writes to.
    QObject context;
    QmNotificationCenter::defaultCenter().addObserver(qm_shouldUpdateValueHighlights, &context,
        [&](const QmNotification &n) { posted << n.userInfo; });
    auto amount = std::make_shared<ZEFoundNumber>(dec("1.00"));
    hover(amount);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].value(QStringLiteral("name")).toString(), QStringLiteral("gross"));
    // Without the adding modifier the key is absent altogether, not present with an empty value.
    EXPECT_FALSE(posted[0].contains(QStringLiteral("action")));
    detail->didMouseExit(amount);
    // For the highlight, Control together with Alt announces the adding; in the click test it is
    // Shift together with Alt.
    modifiers = Qt::AltModifier | Qt::ControlModifier;
    hover(amount);
    EXPECT_EQ(posted.last().value(QStringLiteral("name")).toString(), QStringLiteral("tax"));
    EXPECT_EQ(posted.last().value(QStringLiteral("action")).toString(), QStringLiteral("add"));
    // A VAT id becomes current but posts nothing; leaving another value keeps it current.
    const int before = posted.size();
    auto vat = std::make_shared<ZEFoundVatId>(QStringLiteral("DE1"));
    hover(vat);
    EXPECT_EQ(posted.size(), before);
    detail->didMouseExit(amount);
    // The exit of the old button can come after the entry into the new one, so an exit clears the
    // current element only if it names that element.
    EXPECT_EQ(detail->currentElement, vat);
}

TEST_F(DetailTest, SettersOfTheMenu)
{
    ContactSchema *contact = qmCreateRecord<ContactSchema>(moc, QStringLiteral("C1"), QStringLiteral("ACME"));
    doc->setValue(QStringLiteral("contact"), QStringLiteral("C1"));
    // Two bookings of 1.00 and 2.00 give a total of 3.00, which has to be brought up to date by
    // the separate call.
    doc->qmSetTaxDetailWithPercent(dec("7"), dec("1.00"));
    doc->qmSetTaxDetailWithPercent(dec("19"), dec("2.00"));
    doc->qmTaxUpdateSum();
    moc->qmSaveAndHandleError();
    show(doc, pdftest::textPdf(pages(1)));
    // Puts the element under the pointer and runs the command the way the menu would. The sender
    // matters only where a command reads something from it.
    auto set = [&](const ZEFoundElementPtr &e, void (ZEPDFView::*command)(QObject *), QObject *sender = nullptr) {
        detail->isPointerInsideOfButton = 1;
        detail->currentElement = e;
        (view()->*command)(sender);
    };
    QAction rate19;
    // The tax command learns its rate from this property of the action that sent it.
    rate19.setProperty("rate", 19.0);
    set(std::make_shared<ZEFoundNumber>(dec("3.80")), &ZEPDFView::doSetTax, &rate19);
    // Only the 19 % booking is replaced. The one for 7 % keeps its 1.00, and the total follows as
    // 1.00 + 3.80 = 4.80.
    EXPECT_EQ(doc->taxForRate(dec("7")), dec("1.00"));
    EXPECT_EQ(doc->taxForRate(dec("19")), dec("3.80"));
    EXPECT_EQ(doc->tax(), dec("4.80"));
    set(std::make_shared<ZEFoundNumber>(dec("5.00")), &ZEPDFView::doSetTax);
    // Without a sender there is no rate, so the amount becomes the whole tax and the bookings by
    // rate are dropped.
    EXPECT_TRUE(doc->qmTaxDetailsList().isEmpty());
    EXPECT_EQ(doc->tax(), dec("5.00"));
    set(std::make_shared<ZEFoundIdentifier>(QStringLiteral("R-9")), &ZEPDFView::doSetReference);
    EXPECT_EQ(doc->stringValue(QStringLiteral("reference")), QStringLiteral("R-9"));
    EXPECT_TRUE(doc->name().isEmpty());
    // A command of the wrong kind does nothing.
    set(std::make_shared<ZEFoundIBAN>(QStringLiteral("X")), &ZEPDFView::doSetAmount);
    EXPECT_EQ(doc->gross(), std::nullopt);

    lock(doc);
    // One command with its element, and a test of whether the record took the value. For the tax,
    // that means differing from the 5.00 left by the steps above.
    struct Row {
        ZEFoundElementPtr element;
        void (ZEPDFView::*command)(QObject *);
        std::function<bool()> changed;
    };
    const QList<Row> rows = {
        { std::make_shared<ZEFoundNumber>(dec("9.00")), &ZEPDFView::doSetAmount, [&] { return doc->gross().has_value(); } },
        { std::make_shared<ZEFoundNumber>(dec("9.00")), &ZEPDFView::doSetTax, [&] { return doc->tax() != dec("5.00"); } },
        { std::make_shared<ZEFoundDate>(QDate(2021, 2, 3).startOfDay()), &ZEPDFView::doSetDate, [&] { return doc->date().isValid(); } },
        { std::make_shared<ZEFoundIdentifier>(QStringLiteral("T")), &ZEPDFView::doSetTitle, [&] { return doc->title() == QLatin1String("T"); } },
        { std::make_shared<ZEFoundDate>(QDate(2021, 2, 3).startOfDay()), &ZEPDFView::doSetPaymentDate,
            [&] { return doc->paymentDate().isValid(); } },
        { std::make_shared<ZEFoundIBAN>(QStringLiteral("DE02")), &ZEPDFView::doSetIBAN,
            [&] { return doc->stringValue(QStringLiteral("iban")) == QLatin1String("DE02"); } },
        { std::make_shared<ZEFoundIBAN>(QStringLiteral("DE03")), &ZEPDFView::doSetIBANForContact,
            [&] { return contact->stringValue(QStringLiteral("iban")) == QLatin1String("DE03"); } },
        { std::make_shared<ZEFoundVatId>(QStringLiteral("DE999")), &ZEPDFView::doSetVatIdForContact,
            [&] { return contact->stringValue(QStringLiteral("vatId")) == QLatin1String("DE999"); } },
    };
    // In the order of the rows: amount, tax, date and title are refused under the lock. The
    // payment date, the IBAN and the contact's IBAN and VAT ID are still accepted.
    const QList<bool> expected = { false, false, false, false, true, true, true, true };
    for (int i = 0; i < rows.size(); ++i) {
        set(rows[i].element, rows[i].command);
        EXPECT_EQ(rows[i].changed(), expected[i]) << "row " << i;
    }
}

TEST_F(DetailTest, DropTargetBeepsOncePerDragOnALockedDocument)
{
    int beeps = 0;
    // Counts the beeps instead of sounding them. The handler refers to a local variable, so it is
    // taken out again before the test ends.
    ZEPDFDropTargetView::setBeepHandler([&] { ++beeps; });
    lock(doc);
    detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc));
    ZEPDFDropTargetView *target = detail->dropImage();
    EXPECT_TRUE(target->showsLock());
    QMimeData data;
    // A PDF, so the refusal comes from the lock and not from the kind of data.
    data.setData(QStringLiteral("application/pdf"), "%PDF-1.4");
    for (int drag = 0; drag < 2; ++drag) {
        for (int i = 0; i < 3; ++i) {
            // Sent straight to the widget. Entering three times within one drag must not beep
            // three times.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &move);
            EXPECT_FALSE(move.isAccepted());
        }
        // Leaving ends the drag and makes the target ready to beep for the next one. Two drags
        // with three entries each therefore give 2 beeps and not 6.
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
    }
    EXPECT_EQ(beeps, 2);
    ZEPDFDropTargetView::setBeepHandler({});
}

TEST_F(DetailTest, FloatingBarHasNoPageMenuOnALockedDocument)
{
    show(doc, pdftest::textPdf(pages(2)));
    PDFControlsOverlay *bar = controller()->controls();
    // The bar works from a state of its own. A change to the document, such as the lock below,
    // shows on its buttons only after this call.
    bar->state().syncFromPDFView();
    EXPECT_FALSE(bar->button(QStringLiteral("pdfMenu"))->isHidden());
    lock(doc);
    bar->state().syncFromPDFView();
    EXPECT_TRUE(bar->button(QStringLiteral("pdfMenu"))->isHidden());
    // Pointer movement shows the bar and starts the 2 s hide timer; leaving hides it at once.
    controller()->pointerMoved();
    EXPECT_TRUE(bar->state().isVisible());
    EXPECT_TRUE(bar->state().hideTimerActive());
    // Called while the timer is still running, so it is the leaving that hides the bar and not the
    // end of the timer.
    controller()->pointerLeft();
    EXPECT_FALSE(bar->state().isVisible());
    // Switched off: movement shows nothing.
    ZEPDFView::setPdfControlsHUDEnabled(*defaults, false);
    // Changing the setting only writes the defaults; this call lets the controller act on it.
    controller()->updatePDFControlsVisibility();
    controller()->pointerMoved();
    EXPECT_FALSE(bar->state().isVisible());
    // A layout button sets the view's mode (stored) through the state.
    ZEPDFView::setPdfControlsHUDEnabled(*defaults, true);
    bar->button(QStringLiteral("twoPages"))->click();
    EXPECT_EQ(view()->displayMode(), 2);
    // The choice goes to the defaults as well as to the view, so it is there for views opened
    // later.
    EXPECT_EQ(defaults->intValue(ZEPDFView::kDisplayModeKey), 2);
}

// A narrow pane gets the bar in smaller steps, so both its ends stay inside the pane; a wide one
// the full size.
TEST_F(DetailTest, FloatingBarFitsANarrowPane)
{
    show(doc, pdftest::textPdf(pages(2)));
    PDFControlsOverlay *bar = controller()->controls();
    QWidget *pane = bar->parentWidget();
    ASSERT_TRUE(pane);
    for (int width : { 300, 900 }) {
        pane->resize(width, 600);
        // Called after the resize, so that the bar is measured against the new width.
        bar->place();
        EXPECT_GE(bar->x(), 0) << width;
        EXPECT_LE(bar->geometry().right(), width) << width;
        // The button width stands for the size of the whole bar: 24 in the pane of 300, and the
        // full 32 in the one of 900.
        EXPECT_EQ(bar->button(QStringLiteral("zoomIn"))->width(), width < 470 ? 24 : 32) << width;
    }
}

TEST_F(DetailTest, TheFieldScriptFindsTheValuesOfAPage)
{
    // With the fixture's hook emptied, the controller uses its own script on the real text of the
    // page.
    ZEPDFController::setFoundScript({});
    doc->setGross(dec("119.00"));
    moc->qmSaveAndHandleError();
    show(doc, pdftest::textPdf({ { QStringLiteral("Invoice INV-2024-17"), QStringLiteral("Total 119.00 EUR") } }));
    controller()->render();
    ZEPDFButton *amount = nullptr;
    // Looked up by value and not by position, because the script may also find other things, such
    // as the invoice number.
    for (ZEPDFButton *b : controller()->overlays())
        if (auto *n = dynamic_cast<ZEFoundNumber *>(b->representedObject().get()); n && n->decimalNumber == dec("119.00"))
            amount = b;
    ASSERT_NE(amount, nullptr);
    // The amount found equals the gross of 119.00, so its button is framed.
    EXPECT_TRUE(amount->highlighted);
    // The second line of text stands 92 points below the top of the page.
    EXPECT_NEAR(amount->pageRect.center().y(), 92 - 4, 8);
}

// Rendered again, the buttons are those of the file shown now: a new file's words, never the last one's.
TEST_F(DetailTest, TheFoundValuesFollowTheFileShown)
{
    ZEPDFController::setFoundScript({});
    // Gathers the amounts alone. What else the script finds on the page does not disturb the
    // comparison, while an amount found twice would.
    const auto amounts = [&] {
        QList<Decimal> found;
        for (ZEPDFButton *b : controller()->overlays())
            if (auto *n = dynamic_cast<ZEFoundNumber *>(b->representedObject().get()); n && n->decimalNumber)
                found << *n->decimalNumber;
        return found;
    };
    show(doc, pdftest::textPdf({ { QStringLiteral("Invoice INV-1"), QStringLiteral("Total 119.00 EUR") } }));
    controller()->render();
    // The list must hold exactly this one amount, so buttons that piled up from one render to the
    // next would fail here.
    EXPECT_TRUE(amounts() == QList<Decimal>{ dec("119.00") });
    controller()->render();
    EXPECT_TRUE(amounts() == QList<Decimal>{ dec("119.00") }) << "the same file, the same buttons";
    // The record is the same and only the bytes differ. Results kept for the document rather than
    // for its file would still give 119.00.
    show(doc, pdftest::textPdf({ { QStringLiteral("Invoice INV-2"), QStringLiteral("Total 45.60 EUR") } }));
    controller()->render();
    EXPECT_TRUE(amounts() == QList<Decimal>{ dec("45.60") });
}
