/*
 * Turns the state of one row into its marks: qmDocumentCellMarks() looks at the node first, then
 * at confirmation, then at payment, and confirmedImage() reduces the result to one image in the
 * order duplicate, unconfirmed, unpaid.
 */
#include "list/ZEDocumentCellMarks.h"

#include "foundation/VelKit.h"

namespace {
constexpr int kDuplicateStatus = 333;
}

QString ZEDocumentCellMarks::unpaidImage() const
{
    switch (unpaid) {
    case Unpaid::None: return {};
    case Unpaid::Normal: return QStringLiteral("ListUnpaid");
    case Unpaid::Orange: return QStringLiteral("ListUnpaidOrange");
    case Unpaid::Red: return QStringLiteral("ListUnpaidRed");
    }
    return {};
}

QString ZEDocumentCellMarks::confirmedImage() const
{
    if (duplicate)
        return QStringLiteral("ListDuplicate");
    if (unconfirmed)
        return QStringLiteral("ListUnconfirmed");
    return unpaidImage();
}

ZEDocumentCellMarks qmDocumentCellMarks(const ZEDocumentCellInput &in, const QDateTime &now)
{
    ZEDocumentCellMarks m;
    if (in.nodeUid == QLatin1String("filter/notpaid")) {
        // A missing date counts as 0 days. So 1 day gives Normal without a number, 2 to 10 days
        // Normal with it, 11 to 14 Orange, and 15 or more Red.
        const qint64 days = in.date.isValid() ? vel::daysSince(now, in.date) : 0;
        if (days >= 2)
            m.dueDays = days;
        m.unpaid = days >= 15 ? ZEDocumentCellMarks::Unpaid::Red
            : days >= 11      ? ZEDocumentCellMarks::Unpaid::Orange
                              : ZEDocumentCellMarks::Unpaid::Normal;
        return m;
    }
    const bool duplicate = in.nodeUid == QLatin1String("filter/recent") && in.statusCode == kDuplicateStatus;
    m.star = in.star;
    // A duplicate is marked even when confirmed; returning here keeps the unpaid mark off both.
    if (!in.confirmed || duplicate) {
        m.duplicate = duplicate;
        m.unconfirmed = !duplicate;
        return m;
    }
    if (in.showPayment && !in.hasDoctype && !in.hasPaymentDate)
        m.unpaid = ZEDocumentCellMarks::Unpaid::Normal;
    return m;
}
