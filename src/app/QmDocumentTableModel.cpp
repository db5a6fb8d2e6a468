/*
 * Keeps a snapshot of the active documents as ready-made display strings. reload() fetches them,
 * formats each into a Row and swaps the whole list inside a model reset; data() and uidAt() then
 * read the rows without touching the context. A changed record or locale therefore shows only
 * after another reload(), which the constructor calls once.
 */
#include "QmDocumentTableModel.h"

#include "foundation/Decimal.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QBrush>
#include <QColor>
#include <QLocale>

QmDocumentTableModel::QmDocumentTableModel(QmManagedObjectContext *moc, QObject *parent)
    : QAbstractTableModel(parent)
    , m_moc(moc)
{
    reload();
}

void QmDocumentTableModel::reload()
{
    // The reset must be closed on every path, since views drop their indexes and wait for its end.
    // A null context still passes through both calls and leaves an empty table.
    beginResetModel();
    m_rows.clear();
    if (m_moc) {
        QmFetchRequest request(QStringLiteral("DocumentSchema"), qmPredicateActive());
        request.sortDescriptors = { { QStringLiteral("date"), false } };
        const QLocale locale;
        for (QmManagedObject *doc : m_moc->fetch(request)) {
            Row row;
            row.uid = doc->stringValue(QStringLiteral("uid"));
            row.title = doc->stringValue(QStringLiteral("title"));
            const QDateTime date = doc->dateValue(QStringLiteral("date"));
            // Local time is applied before the time of day is cut off: 23:30 UTC on 31 January is
            // shown as 1 February at UTC+1. An invalid date gives an empty cell.
            row.date = date.isValid() ? locale.toString(date.toLocalTime().date(), QLocale::ShortFormat)
                                      : QString();
            // A missing amount stays an empty cell, distinct from 0.00. The conversion to double
            // serves the text only: 1234.5 becomes 1,234.50 in an English locale.
            const QVariant gross = doc->value(QStringLiteral("gross"));
            if (gross.isValid())
                row.gross = locale.toString(gross.value<Decimal>().toDouble(), 'f', 2);
            row.currency = doc->stringValue(QStringLiteral("currencyCode"));
            row.credit = doc->boolValue(QStringLiteral("credit"));
            // The document stores the contact's identifier, so each row needs its own lookup; if
            // no record is found, the cell stays empty.
            if (auto *contact = BaseSchema::qmGetRecord(m_moc, doc->stringValue(QStringLiteral("contact"))))
                row.contact = contact->title();
            m_rows << row;
        }
    }
    endResetModel();
}

QString QmDocumentTableModel::uidAt(int row) const
{
    // An index outside the rows, such as -1 for no selection, gives an empty string.
    return row >= 0 && row < m_rows.size() ? m_rows[row].uid : QString();
}

int QmDocumentTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int QmDocumentTableModel::columnCount(const QModelIndex &parent) const
{
    // The count is repeated in headerData(), and data() uses the column numbers 0 to 4 in the
    // order of the titles there; a new column has to change all three.
    return parent.isValid() ? 0 : 5;
}

QVariant QmDocumentTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            return row.date;
        case 1:
            return row.title;
        case 2:
            return row.contact;
        case 3:
            return row.gross;
        case 4:
            return row.currency;
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == 3)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // The colour follows the credit flag alone, green when set and red otherwise, whatever the
    // sign of the amount.
    if (role == Qt::ForegroundRole && index.column() == 3)
        return QBrush(row.credit ? QColor::fromRgbF(0.30, 0.62, 0.0) : QColor::fromRgbF(0.77, 0.0, 0.05));
    return {};
}

QVariant QmDocumentTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *titles[] = { "Date", "Title", "Contact", "Gross", "Currency" };
    return section >= 0 && section < 5 ? tr(titles[section]) : QVariant();
}
