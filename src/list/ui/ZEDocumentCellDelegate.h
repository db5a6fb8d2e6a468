#pragma once

#include "list/ZEDocumentCellMarks.h"

#include <QStyledItemDelegate>

#include <functional>

// The card of one document in the list's card form: the contact and the amount on the first
// line, date and title below, and on the left the status marks of qmDocumentCellMarks (star,
// unconfirmed or duplicate, unpaid in three urgencies, and the due days in the unpaid node).
// The marks' tool tips are "Unconfirmed" and "list.tooltipDuplicate".
//
// The node and the payment setting are asked for at every paint (they change with the sidebar and
// the library settings). GUI thread.
class ZEDocumentCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ZEDocumentCellDelegate(QObject *parent = nullptr);

    std::function<QString()> nodeUid;
    std::function<bool()> showPayment;
    std::function<QDateTime()> now; // the clock of the due days (tests); current time when unset

    // The marks of the row (what paint() draws).
    ZEDocumentCellMarks marksForIndex(const QModelIndex &index) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;
};
