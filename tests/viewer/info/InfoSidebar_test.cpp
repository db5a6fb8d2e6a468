/*
 * Checks which info panels a document gets, and how the sidebar, its scrolling stack, the footer
 * and single panels react to edits and settings. The tests write to the document or the settings
 * record, save, and then read the widgets again. Several keep the same widget across the change,
 * so they prove that it follows the data without being given the document again.
 */
#include "InfoFixture.h"

#include "uikit/AppDocTypeSegmentedControl.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZETextField.h"
#include "viewer/info/QmListedView.h"
#include "viewer/info/ZEInfoFooterViewController.h"
#include "viewer/info/ZEInfoSimplePanels.h"
#include "viewer/info/ZEInfoViewController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace
{
QStringList list(std::initializer_list<const char *> names)
{
    QStringList out;
    for (const char *n : names)
        out << QString::fromLatin1(n);
    return out;
}
} // namespace

class InfoSidebar : public InfoFixture
{
};

TEST_F(InfoSidebar, PanelListTable)
{
    DocumentSchema *receipt = newDoc();
    DocumentSchema *typed = newDoc();
    // The typed flag is what removes the amount, tax, payment and bank panels from the expected
    // lists below.
    typed->setQmIsDocument(true);
    save();

    struct Case {
        const char *what;
        DocumentSchema *doc;
        bool showAll;
        bool withSettings;
        bool debug;
        QStringList expected;
    };
    // ZEInfoInOutDoc and InfoDate appear in every row. ZEInfoGross depends only on the document
    // not being typed, the other optional panels need a settings record with their switch on, and
    // ZEInfoDebug comes last when requested.
    const QList<Case> cases = {
        { "typed document, everything on", typed, true, true, false,
            list({ "ZEInfoInOutDoc", "InfoReference", "ZEInfoTitle", "InfoDate", "ZEInfoContact", "ZEInfoCategory",
                "ZEInfoTags", "ZEInfoNotes", "ZEInfoID" }) },
        { "receipt, everything on", receipt, true, true, false,
            list({ "ZEInfoInOutDoc", "InfoReference", "ZEInfoTitle", "InfoDate", "ZEInfoGross", "ZEInfoTaxValues",
                "ZEInfoContact", "ZEInfoCategory", "ZEInfoTags", "ZEInfoNotes", "InfoPayment", "ZEInfoBank",
                "ZEInfoID" }) },
        { "receipt, every show setting off", receipt, false, true, false,
            list({ "ZEInfoInOutDoc", "InfoDate", "ZEInfoGross" }) },
        { "receipt, no settings record", receipt, true, false, false,
            list({ "ZEInfoInOutDoc", "InfoDate", "ZEInfoGross" }) },
        { "typed, no settings record, Debug on", typed, true, false, true,
            list({ "ZEInfoInOutDoc", "InfoDate", "ZEInfoDebug" }) },
        { "receipt, everything off, Debug on", receipt, false, true, true,
            list({ "ZEInfoInOutDoc", "InfoDate", "ZEInfoGross", "ZEInfoDebug" }) },
    };
    for (const Case &c : cases) {
        // The switches are stored even for rows that then pass a null record. The receipt row
        // without settings therefore shows that null hides the optional panels although the saved
        // switches are on.
        setShowAll(c.showAll);
        EXPECT_EQ(ZEInfoViewController::qmInfoPanelNames(c.doc, c.withSettings ? settings : nullptr, c.debug), c.expected)
            << c.what;
    }
}

TEST_F(InfoSidebar, SidebarBuildsTheListedPanelsAndFollowsSettings)
{
    // Debug mode is set through a static call and not on the sidebar, so it is fixed before the
    // sidebar is built; a value left on could add ZEInfoDebug.
    ZEInfoViewController::setDebugMode(false);
    setShowAll(false);
    DocumentSchema *d = newDoc();
    save();
    ZEInfoViewController sidebar;
    sidebar.resize(320, 600);
    sidebar.setRepresentedObject(qmDocumentVariant(d));
    // This is a subset check: a shown panel must be in the computed list, but a listed panel may
    // be absent from the sidebar without failing here.
    for (const QString &name : sidebar.shownPanelNames())
        EXPECT_TRUE(ZEInfoViewController::qmInfoPanelNames(d, settings, false).contains(name)) << name.toStdString();
    EXPECT_TRUE(sidebar.shownPanelNames().contains(QStringLiteral("ZEInfoInOutDoc")));
    EXPECT_FALSE(sidebar.shownPanelNames().contains(QStringLiteral("ZEInfoTitle")));
    // Switching a panel on in the settings (here or on another device) shows it without a new selection.
    settings->setValue(QStringLiteral("sShowTitle"), true);
    save();
    EXPECT_TRUE(sidebar.shownPanelNames().contains(QStringLiteral("ZEInfoTitle")));
}

namespace
{
// A fixed height makes the stack height predictable: the number of panels times 100.
class FixedPanel : public QmViewControllerBase
{
public:
    explicit FixedPanel(int height) { setFixedHeight(height); }
};
} // namespace

TEST_F(InfoSidebar, ScrollPositionIsClampedToTheNewStack)
{
    struct Case {
        int panels, scrollTo, nextPanels, expected;
    };
    // Panels of 100 points in a 300-point view.
    const QList<Case> cases = {
        { 10, 500, 4, 100 }, // past the end of the shorter stack: its bottom
        { 10, 500, 10, 500 }, // kept
        { 10, 300, 2, 0 }, // a stack shorter than the view: the top
    };
    // The largest offset is stack height minus view height, and never below zero. Ten panels give
    // 1000 - 300 = 700, so 500 is kept; four give 400 - 300 = 100, so 500 becomes 100; two give
    // 200, less than the view, so 300 becomes 0.
    for (const Case &c : cases) {
        QmListedView view;
        view.resize(320, 300);
        view.show();
        QList<QmViewControllerBase *> first;
        for (int i = 0; i < c.panels; ++i)
            first << new FixedPanel(100);
        view.addViewControllers(first);
        view.layoutStack();
        view.restoreScrollPosition(0, c.scrollTo);
        // The origin is read while the first panels are still in place, since it is the position
        // to be restored after the swap.
        const QPoint origin = view.visibleOrigin();
        EXPECT_EQ(origin.y(), c.scrollTo);
        view.removeAllViewControllers();
        QList<QmViewControllerBase *> next;
        for (int i = 0; i < c.nextPanels; ++i)
            next << new FixedPanel(100);
        view.addViewControllers(next);
        view.layoutStack();
        view.restoreScrollPosition(origin.x(), origin.y());
        EXPECT_EQ(view.visibleOrigin().y(), c.expected) << c.panels << " " << c.scrollTo << " " << c.nextPanels;
        EXPECT_EQ(view.stackHeight(), 100 * c.nextPanels);
    }
}

namespace
{
// The event is delivered synchronously, so the target has handled it when this returns. With down
// false a release is sent, even if no press came before.
void pressAlt(QWidget *target, bool down)
{
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Alt,
        down ? Qt::AltModifier : Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}
} // namespace

TEST_F(InfoSidebar, FooterStates)
{
    using A = ZEInfoFooterViewController::ActionArea;
    // The title and paid fields count only where the area is confirm; paid is the value the
    // confirm callback should receive.
    struct Case {
        const char *what;
        bool busy, confirmed, revisionSafe, showPayment, typed, alt;
        A area;
        const char *title; // for the confirm area
        bool paid;
    };
    // In the confirm rows paid follows Alt alone, while the title has its own order: revision
    // safety wins over the payment title, which needs the payment panel, Alt and an untyped
    // document. With the panel off, Alt still reports paid under the title "Confirm and Next".
    const QList<Case> cases = {
        { "busy wins over locked", true, true, true, false, false, false, A::busy, "", false },
        { "busy unconfirmed", true, false, false, false, false, false, A::busy, "", false },
        { "locked", false, true, true, false, false, false, A::unlock, "", false },
        { "confirmed, not revision-safe", false, true, false, false, false, false, A::empty, "", false },
        { "revision-safe, Alt held", false, false, true, true, false, true, A::confirm, "gobd.finalize", true },
        { "payment panel, receipt, Alt", false, false, false, true, false, true, A::confirm, "Confirm and Paid", true },
        { "payment panel off, Alt", false, false, false, false, false, true, A::confirm, "Confirm and Next", true },
        { "typed document, Alt", false, false, false, true, true, true, A::confirm, "Confirm and Next", true },
        { "no Alt", false, false, false, true, false, false, A::confirm, "Confirm and Next", false },
    };
    for (const Case &c : cases) {
        DocumentSchema *d = newDoc();
        d->setValue(QStringLiteral("busy"), c.busy);
        d->setValue(QStringLiteral("confirmed"), c.confirmed);
        if (c.typed)
            d->setQmIsDocument(true);
        // The settings record outlives each pass, so the mode is written every time and not only
        // when a row turns it on.
        setRevisionSafe(c.revisionSafe);
        ZEInfoFooterViewController footer;
        // A child of a hidden window is never visible, so without this the history switch check at
        // the end would prove nothing.
        footer.show();
        // An optional tells a callback that never ran from one that reported false, which the row
        // without Alt expects.
        std::optional<bool> paid;
        footer.onConfirm = [&paid](bool p) { paid = p; };
        footer.setDoc(d);
        footer.setSettings(settings);
        footer.setShowPayment(c.showPayment);
        footer.refreshFooter();
        pressAlt(&footer, c.alt);
        EXPECT_EQ(footer.actionArea(), c.area) << c.what;
        if (c.area == A::confirm) {
            EXPECT_EQ(footer.confirmTitle(), qmLocalized(QString::fromLatin1(c.title))) << c.what;
            EXPECT_EQ(footer.confirmButton()->text(), footer.confirmTitle()) << c.what;
            // The click comes while Alt still counts as held; the release is sent at the end of
            // the pass.
            footer.confirmButton()->click();
            ASSERT_TRUE(paid.has_value()) << c.what;
            EXPECT_EQ(*paid, c.paid) << c.what;
        }
        EXPECT_FALSE(footer.historySwitch()->isVisible()) << "no history screen: " << c.what;
        pressAlt(&footer, false);
    }
}

TEST_F(InfoSidebar, FooterFollowsTheLockLiveAndUnlockNeedsThePopover)
{
    // A confirmed document without revision safety offers no action. Turning the mode on makes the
    // same document locked.
    DocumentSchema *d = newDoc();
    d->setValue(QStringLiteral("confirmed"), true);
    setRevisionSafe(false);
    ZEInfoViewController sidebar;
    sidebar.show();
    sidebar.setRepresentedObject(qmDocumentVariant(d));
    ZEInfoFooterViewController *footer = sidebar.footerViewController();
    EXPECT_EQ(footer->actionArea(), ZEInfoFooterViewController::ActionArea::empty);
    // The library becomes revision-safe while the document is shown.
    setRevisionSafe(true);
    EXPECT_EQ(footer->actionArea(), ZEInfoFooterViewController::ActionArea::unlock);

    footer->unlockButton()->click();
    EXPECT_TRUE(footer->unlockPopover()->isVisible());
    EXPECT_TRUE(d->confirmed()) << "the unlock button only opens the popover";
    footer->popoverUnlockButton()->click();
    EXPECT_FALSE(footer->unlockPopover()->isVisible());
    EXPECT_FALSE(d->confirmed());
    EXPECT_FALSE(d->hasChanges()) << "unlocking saves";
    // Only the confirmed flag was cleared; the library stays revision-safe, so the footer goes
    // back to offering confirmation.
    EXPECT_EQ(footer->actionArea(), ZEInfoFooterViewController::ActionArea::confirm);
}

TEST_F(InfoSidebar, LockedTitleRefusesEdits)
{
    DocumentSchema *d = lockedDoc();
    // Setting the title on the model works despite the lock, so the refusal tested below comes
    // from the panel.
    d->setTitle(QStringLiteral("Kept"));
    save();
    ZEInfoTitle panel;
    panel.setRepresentedObject(qmDocumentVariant(d));
    EXPECT_FALSE(panel.textField()->isEnabled());
    EXPECT_EQ(panel.textField()->text(), QStringLiteral("Kept"));
    // An edit that reaches the field anyway (a found value, a script) changes nothing.
    Q_EMIT panel.textField()->valueEdited(QStringLiteral("Changed"));
    EXPECT_EQ(d->title(), QStringLiteral("Kept"));

    setRevisionSafe(false);
    EXPECT_TRUE(panel.textField()->isEnabled()) << "the lock is followed live";
    Q_EMIT panel.textField()->valueEdited(QStringLiteral("Changed"));
    EXPECT_EQ(d->title(), QStringLiteral("Changed"));
    // The accepted edit leaves nothing pending, so the panel has saved it by itself.
    EXPECT_FALSE(d->hasChanges());
}

TEST_F(InfoSidebar, DirectionSegments)
{
    DocumentSchema *d = newDoc();
    d->setQmIsDocument(true);
    save();
    ZEInfoInOutDoc panel;
    panel.setRepresentedObject(qmDocumentVariant(d));
    // Segment 2 stands for a typed document, 1 for credit and 0 for neither. Choosing 1 or 0 also
    // clears the typed flag.
    EXPECT_EQ(panel.control()->selectedSegment(), 2);
    panel.selectSegment(1);
    EXPECT_FALSE(d->qmIsDocument());
    EXPECT_TRUE(d->credit());
    EXPECT_EQ(panel.control()->selectedSegment(), 1);
    panel.selectSegment(0);
    EXPECT_FALSE(d->credit());
    EXPECT_FALSE(d->qmIsDocument());

    d->setValue(QStringLiteral("confirmed"), true);
    setRevisionSafe(true);
    EXPECT_FALSE(panel.control()->isEnabled());
    // The method is called directly because a disabled control stops only user input. The document
    // is on segment 0 here, so an accepted selection would show in the typed flag.
    panel.selectSegment(2);
    EXPECT_FALSE(d->qmIsDocument()) << "a locked document ignores the selection";
}

TEST_F(InfoSidebar, DebugTextAndNotesHeight)
{
    DocumentSchema *d = newDoc(QStringLiteral("Debugged"));
    save();
    ZEInfoDebug debug;
    debug.setRepresentedObject(qmDocumentVariant(d));
    const QString info = debug.info();
    // An empty date is printed as an empty string, whereas missing tags are printed as null.
    EXPECT_TRUE(info.contains(QStringLiteral("\"date\" : \"\""))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("\"tags\" : null"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("\"title\" : \"Debugged\"")));
    d->setTitle(QStringLiteral("Renamed"));
    save();
    EXPECT_TRUE(debug.textView()->toPlainText().contains(QStringLiteral("Renamed")));

    ZEInfoNotes notes;
    notes.setRepresentedObject(qmDocumentVariant(d));
    // Empty notes give the minimum height of 85. The height follows the text in the view, growing
    // before commit writes anything to the document and shrinking again once the view is cleared.
    EXPECT_EQ(notes.height(), 85);
    notes.textView()->setPlainText(QStringLiteral("one\ntwo\nthree\nfour"));
    EXPECT_GT(notes.height(), 85);
    notes.commit();
    EXPECT_EQ(d->notes(), QStringLiteral("one\ntwo\nthree\nfour"));
    notes.textView()->setPlainText(QString());
    EXPECT_EQ(notes.height(), 85);
}
