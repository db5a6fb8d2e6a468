#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The status marks of one row of the document list: star, unconfirmed or duplicate, unpaid with its
// urgency and the days a document waits for payment. Which marks show depends on the sidebar node:
// the unpaid node ("filter/notpaid") shows only the unpaid mark with its days, the recent imports
// node ("filter/recent") tells duplicates (statusCode 333) apart. Plain values; any thread.
struct ZEDocumentCellInput
{
    QString nodeUid; // the node the list shows (empty: none)
    bool confirmed = false;
    bool star = false;
    std::optional<int> statusCode;
    bool hasDoctype = false;
    bool hasPaymentDate = false;
    QDateTime date; // invalid: none
    bool showPayment = false; // the library shows payments (sShowPayment)
};

struct ZEDocumentCellMarks
{
    enum class Unpaid { None, Normal, Orange, Red };
    bool star = false;
    bool unconfirmed = false; // the unconfirmed mark ("ListUnconfirmed")
    bool duplicate = false; // the duplicate mark in its place ("ListDuplicate")
    Unpaid unpaid = Unpaid::None;
    std::optional<qint64> dueDays; // shown from two days on, in the unpaid node only

    // The image name of the unpaid mark ("ListUnpaid", "ListUnpaidOrange", "ListUnpaidRed"), or empty.
    QString unpaidImage() const;
    // The one image that stands for the row (the document's qmConfirmedImage): empty for none.
    QString confirmedImage() const;
};

// The marks at `now`. Days count calendar days from the document's date (none without a date: the
// plain unpaid mark).
ZEDocumentCellMarks qmDocumentCellMarks(const ZEDocumentCellInput &input, const QDateTime &now = QDateTime::currentDateTime());
