#include "viewer/ZEPDFView.h"

#include "common/TestSupport.h"
#include "foundation/QmDefaults.h"
#include "pdf/PdfTestSupport.h"
#include "viewer/ZEPDFRenderCache.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>

namespace {

struct ViewFixture {
    testsupport::TempFolder folder;
    QmDefaults defaults{ folder.path() + QStringLiteral("/defaults.ini") };
};

QList<QStringList> numberedPages(int count)
{
    QList<QStringList> pages;
    for (int i = 0; i < count; ++i)
        pages.append({ QStringLiteral("Page %1 of the test").arg(i + 1), QStringLiteral("Total 12.50 EUR") });
    return pages;
}

} // namespace

TEST(ZEPDFView, StoredModeIsReadAtSetUpAndOnlyChangesAreWritten)
{
    ViewFixture f;
    {
        ZEPDFView view(nullptr, &f.defaults);
        EXPECT_EQ(view.displayMode(), 0);
        EXPECT_FALSE(view.autoScales());
        EXPECT_TRUE(ZEPDFView::pdfControlsHUDEnabled(f.defaults));
        // Reading at set-up writes nothing back.
        EXPECT_FALSE(f.defaults.contains(ZEPDFView::kDisplayModeKey));
        EXPECT_FALSE(f.defaults.contains(ZEPDFView::kAutoScalesKey));
        view.setDisplayMode(3);
        view.setAutoScales(true);
    }
    EXPECT_EQ(f.defaults.intValue(ZEPDFView::kDisplayModeKey), 3);
    EXPECT_TRUE(f.defaults.boolValue(ZEPDFView::kAutoScalesKey));
    ZEPDFView again(nullptr, &f.defaults);
    EXPECT_EQ(again.displayMode(), 3);
    EXPECT_TRUE(again.autoScales());
}

TEST(ZEPDFView, DisplayModesLayOutTheirPages)
{
    ViewFixture f;
    ZEPDFView view(nullptr, &f.defaults);
    view.resize(700, 500);
    view.setDocument(SmartPDFDocument::fromData(pdftest::textPdf(numberedPages(5))));
    view.setScaleFactor(0.5);
    struct Case {
        int mode;
        QList<int> laidOut;
    };
    const QList<Case> cases = { { 0, { 0 } }, { 1, { 0, 1, 2, 3, 4 } }, { 2, { 0, 1 } }, { 3, { 0, 1, 2, 3, 4 } } };
    for (const Case &c : cases) {
        view.setDisplayMode(c.mode);
        QList<int> laidOut;
        for (int i = 0; i < 5; ++i)
            if (!view.pageViewportRect(i).isEmpty())
                laidOut << i;
        EXPECT_EQ(laidOut, c.laidOut) << "mode " << c.mode;
    }
    // Two pages side by side: the same row, the second to the right.
    view.setDisplayMode(2);
    EXPECT_DOUBLE_EQ(view.pageViewportRect(0).top(), view.pageViewportRect(1).top());
    EXPECT_LT(view.pageViewportRect(0).right(), view.pageViewportRect(1).left());
    view.goToPage(3);
    EXPECT_TRUE(view.pageViewportRect(0).isEmpty());
    EXPECT_FALSE(view.pageViewportRect(2).isEmpty());
    EXPECT_FALSE(view.pageViewportRect(3).isEmpty());
}

TEST(ZEPDFView, FitScalesToTheWidthAndActualSizeIsOnePixelPerPoint)
{
    ViewFixture f;
    ZEPDFView view(nullptr, &f.defaults);
    view.resize(611 + view.verticalScrollBar()->sizeHint().width(), 400);
    view.setDocument(SmartPDFDocument::fromData(pdftest::textPdf(numberedPages(2))));
    view.setAutoScales(true);
    const double fit = view.scaleFactor();
    EXPECT_NEAR(view.pageViewportRect(0).width(), view.viewport()->width() - 16, 1.0);
    view.setActualSize();
    EXPECT_FALSE(view.autoScales());
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 1.0);
    EXPECT_NEAR(view.pageViewportRect(0).width(), 595, 0.01);
    view.zoomIn();
    EXPECT_GT(view.scaleFactor(), 1.0);
    EXPECT_GT(fit, 0);
}

TEST(ZEPDFView, PageSpaceMapsThroughRotationAndScale)
{
    // A box near the top-left corner of an A4 page, given in PDF space (origin lower-left).
    const QRectF pdfBox(10, 842 - 30, 40, 20);
    struct Case {
        int rotation;
        QRectF expected; // top-left page-display points
    };
    const QList<Case> cases = {
        { 0, QRectF(10, 10, 40, 20) },
        { 90, QRectF(842 - 30, 10, 20, 40) },
        { 180, QRectF(595 - 50, 842 - 30, 40, 20) },
        { 270, QRectF(10, 595 - 50, 20, 40) },
    };
    for (const Case &c : cases) {
        ViewFixture f;
        ZEPDFView view(nullptr, &f.defaults);
        view.resize(1400, 1400);
        SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(pdftest::textPdf(numberedPages(1)));
        doc->page(0)->setRotation(c.rotation);
        view.setDocument(doc);
        view.setScaleFactor(1.5);
        const QRectF page = view.pageViewportRect(0);
        const QRectF got = view.convertFromPage(0, pdfBox).translated(-page.topLeft());
        const QRectF want(c.expected.topLeft() * 1.5, c.expected.size() * 1.5);
        EXPECT_NEAR(got.x(), want.x(), 0.01) << c.rotation;
        EXPECT_NEAR(got.y(), want.y(), 0.01) << c.rotation;
        EXPECT_NEAR(got.width(), want.width(), 0.01) << c.rotation;
        EXPECT_NEAR(got.height(), want.height(), 0.01) << c.rotation;
    }
}

TEST(ZEPDFView, RendersVisiblePagesIntoTheCacheAtTheViewScale)
{
    ViewFixture f;
    ZEPDFView view(nullptr, &f.defaults);
    view.resize(500, 400);
    view.setDisplayMode(1);
    view.setDocument(SmartPDFDocument::fromData(pdftest::textPdf(numberedPages(10))));
    view.setScaleFactor(0.25);
    ASSERT_TRUE(view.renderVisibleNow());
    const QList<int> visible = view.visiblePages();
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_LT(visible.size(), 10);
    const SmartPDFPage::Ptr page = view.document()->page(visible.first());
    const QImage image = view.renderCache()->image({ page.get(), page->rotation(), view.renderDpi() });
    ASSERT_FALSE(image.isNull());
    EXPECT_NEAR(image.width(), 595 * 0.25 * view.viewport()->devicePixelRatioF(), 2);
}

TEST(ZEPDFView, RequestsNoLongerWantedAreCancelled)
{
    ZEPDFRenderCache cache;
    std::atomic_int ran{ 0 };
    int pages[3];
    cache.beginPass();
    for (int &p : pages)
        cache.request({ &p, 0, 72 }, [&ran] {
            ++ran;
            return QImage(4, 4, QImage::Format_RGB32);
        });
    cache.endPass();
    // A later pass that wants none of them cancels every request not yet done.
    cache.beginPass();
    cache.endPass();
    EXPECT_EQ(cache.pendingCount(), 0);
    cache.waitForIdle();
    QCoreApplication::sendPostedEvents();
    for (int &p : pages)
        EXPECT_FALSE(cache.contains({ &p, 0, 72 }));
}

TEST(ZEPDFView, SelectionAndSearchHighlight)
{
    ViewFixture f;
    ZEPDFView view(nullptr, &f.defaults);
    view.resize(800, 1000);
    view.setSearchStringProvider([] { return QStringLiteral("TOTAL"); });
    view.setDocument(SmartPDFDocument::fromData(pdftest::textPdf(numberedPages(3))));
    view.setDisplayMode(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.highlights().size() == 3; }));
    EXPECT_EQ(view.highlights().value(0).size(), 1);
    // A drag over the first line selects its words; the text is collapsed.
    view.selectWords(0, QRectF(0, 0, 595, 80));
    EXPECT_EQ(view.selectionText(), QStringLiteral("Page 1 of the test"));
    view.setSearchStringProvider([] { return QStringLiteral("  "); });
    view.updateSearchHighlight();
    EXPECT_TRUE(view.highlights().isEmpty());
}
