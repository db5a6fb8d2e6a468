#include "list/ZEDocumentCellMarks.h"

#include <gtest/gtest.h>

namespace {

using U = ZEDocumentCellMarks::Unpaid;

TEST(CellMarks, MarksByNodeAndDocument)
{
    const QDateTime now(QDate(2026, 3, 20), QTime(10, 0));
    ZEDocumentCellInput paidShown;
    paidShown.confirmed = true;
    paidShown.showPayment = true;
    const struct
    {
        const char *name;
        ZEDocumentCellInput in;
        bool star, unconfirmed, duplicate;
        U unpaid;
        std::optional<qint64> days;
    } cases[] = {
        { "confirmed, no payment date", paidShown, false, false, false, U::Normal, {} },
        { "with payment date", [&] { auto i = paidShown; i.hasPaymentDate = true; return i; }(), false, false, false, U::None, {} },
        { "a document kind", [&] { auto i = paidShown; i.hasDoctype = true; return i; }(), false, false, false, U::None, {} },
        { "payments hidden", [&] { auto i = paidShown; i.showPayment = false; return i; }(), false, false, false, U::None, {} },
        { "duplicate in recent", [&] { auto i = paidShown; i.nodeUid = "filter/recent"; i.statusCode = 333; return i; }(),
            false, false, true, U::None, {} },
        { "duplicate elsewhere", [&] { auto i = paidShown; i.statusCode = 333; return i; }(), false, false, false, U::Normal, {} },
        { "starred unconfirmed", [&] { ZEDocumentCellInput i; i.star = true; return i; }(), true, true, false, U::None, {} },
    };
    for (const auto &c : cases) {
        const ZEDocumentCellMarks m = qmDocumentCellMarks(c.in, now);
        EXPECT_EQ(m.star, c.star) << c.name;
        EXPECT_EQ(m.unconfirmed, c.unconfirmed) << c.name;
        EXPECT_EQ(m.duplicate, c.duplicate) << c.name;
        EXPECT_EQ(m.unpaid, c.unpaid) << c.name;
        EXPECT_EQ(m.dueDays, c.days) << c.name;
    }
}

TEST(CellMarks, DueDaysInTheUnpaidNode)
{
    const QDateTime now(QDate(2026, 3, 20), QTime(10, 0));
    const struct
    {
        int daysAgo;
        std::optional<qint64> shown;
        const char *image;
    } cases[] = {
        { 0, {}, "ListUnpaid" },
        { 1, {}, "ListUnpaid" },
        { 10, 10, "ListUnpaid" },
        { 11, 11, "ListUnpaidOrange" },
        { 14, 14, "ListUnpaidOrange" },
        { 15, 15, "ListUnpaidRed" },
    };
    for (const auto &c : cases) {
        ZEDocumentCellInput in;
        in.nodeUid = QStringLiteral("filter/notpaid");
        in.star = true; // neither star nor unconfirmed shows there
        in.date = QDateTime(now.date().addDays(-c.daysAgo), QTime(23, 30));
        const ZEDocumentCellMarks m = qmDocumentCellMarks(in, now);
        EXPECT_EQ(m.dueDays, c.shown) << c.daysAgo;
        EXPECT_EQ(m.unpaidImage(), QString::fromLatin1(c.image)) << c.daysAgo;
        EXPECT_EQ(m.confirmedImage(), QString::fromLatin1(c.image)) << c.daysAgo;
        EXPECT_FALSE(m.star);
        EXPECT_FALSE(m.unconfirmed);
    }
}

} // namespace
