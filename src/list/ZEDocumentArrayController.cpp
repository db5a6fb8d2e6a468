#include "list/ZEDocumentArrayController.h"

#include "foundation/QmCollation.h"
#include "foundation/QmLogger.h"
#include "model/AppWorkspace.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "model/QmTitleCache.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QMimeData>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <numeric>

namespace {

// Values a row keeps, in the order of the fetched columns.
const QStringList &rowKeys()
{
    static const QStringList keys = { QStringLiteral("uid"), QStringLiteral("title"), QStringLiteral("contact"),
        QStringLiteral("category"), QStringLiteral("currencyCode"), QStringLiteral("doctype"),
        QStringLiteral("date"), QStringLiteral("paymentDate"), QStringLiteral("dateUpdated"),
        QStringLiteral("gross"), QStringLiteral("credit"), QStringLiteral("star"), QStringLiteral("confirmed"),
        QStringLiteral("busy"), QStringLiteral("statusCode"), QStringLiteral("amount"), QStringLiteral("tax"),
        QStringLiteral("exchangeRate") };
    return keys;
}

qint64 millis(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime d = v.toDateTime();
        return d.isValid() ? d.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    }
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return v.toLongLong();
    return std::numeric_limits<qint64>::min();
}

QVariant dateVariant(qint64 ms)
{
    if (ms == std::numeric_limits<qint64>::min())
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

std::optional<Decimal> decimalAt(const QmStoredRow &row, int column)
{
    if (row.isNull(column))
        return std::nullopt;
    const QVariant v = row.value(column);
    if (!v.isValid() || !v.canConvert<Decimal>())
        return std::nullopt;
    const Decimal d = v.value<Decimal>();
    return d.isNaN() ? std::nullopt : std::optional<Decimal>(d);
}

QVariant decimalVariant(const std::optional<Decimal> &d)
{
    return d ? QVariant::fromValue(*d) : QVariant();
}

ZEDocumentArrayController::DragWriter &dragWriter()
{
    static ZEDocumentArrayController::DragWriter writer;
    return writer;
}

// Repeated texts (contact and category uids, currencies) share one copy.
class Interner
{
public:
    // The text of a column, one shared copy per distinct value (uids of contacts and categories
    // repeat over thousands of rows); empty for NULL.
    QString operator()(const QmStoredRow &row, int column)
    {
        if (row.isNull(column))
            return {};
        const QByteArrayView utf8 = row.utf8(column);
        const QByteArray key = QByteArray::fromRawData(utf8.data(), utf8.size());
        auto it = m_texts.constFind(key);
        if (it != m_texts.constEnd())
            return *it;
        const QString text = QString::fromUtf8(utf8);
        m_texts.insert(QByteArray(utf8.data(), utf8.size()), text);
        return text;
    }

private:
    QHash<QByteArray, QString> m_texts;
};

// Whole rows as one range per run of consecutive rows. A range per row would make every later
// look at the selection cost rows times ranges: minutes for a selection of 100,000.
QItemSelection rowsSelection(const QAbstractItemModel &model, std::vector<int> rows, int columns)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QItemSelection selection;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.append(QItemSelectionRange(model.index(rows[i], 0), model.index(rows[j], columns - 1)));
        i = j + 1;
    }
    return selection;
}

} // namespace

ZEDocumentArrayController::ZEDocumentArrayController(QmManagedObjectContext *moc, QObject *parent)
    : QAbstractTableModel(parent)
    , m_moc(moc)
    , m_selection(new QItemSelectionModel(this, this))
{
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_restoring)
            return;
        const QStringList now = selectedUids();
        if (now != m_lastSelection) {
            m_lastSelection = now;
            Q_EMIT selectionDidUpdate();
        }
    });
}

ZEDocumentArrayController::~ZEDocumentArrayController() = default;

bool ZEDocumentArrayController::isBlocked() const
{
    return m_invalidated || !m_moc || (m_blockedTest && m_blockedTest());
}

const QStringList &ZEDocumentArrayController::sortKeys()
{
    static const QStringList keys = { QStringLiteral("date"), QStringLiteral("paymentDate"), QStringLiteral("gross"),
        QStringLiteral("currencyCode"), QStringLiteral("qmContact.title"), QStringLiteral("qmCategory.title"),
        QStringLiteral("dateUpdated"), QStringLiteral("title"), QStringLiteral("qmNetNormalized"),
        QStringLiteral("taxNormalized"), QStringLiteral("amountNormalized") };
    return keys;
}

QString ZEDocumentArrayController::checkedSortKey(const QString &key)
{
    return sortKeys().contains(key) ? key : QStringLiteral("date");
}

void ZEDocumentArrayController::setSort(const QString &key, bool ascending)
{
    const QString checked = checkedSortKey(key);
    if (checked == m_sortKey && ascending == m_ascending)
        return;
    m_sortKey = checked;
    m_ascending = ascending;
    std::vector<Row> rows = std::move(m_rows);
    resetRows(std::move(rows));
}

void ZEDocumentArrayController::invalidate()
{
    if (m_invalidated)
        return;
    m_invalidated = true;
    m_moc = nullptr;
}

bool ZEDocumentArrayController::fetch()
{
    if (isBlocked()) {
        qmLog().debug(QStringLiteral("#arrayController fetch: blocked (isInvalidated=%1, moc=%2)")
                          .arg(m_invalidated ? QStringLiteral("true") : QStringLiteral("false"),
                              m_moc ? QStringLiteral("set") : QStringLiteral("nil")));
        return false;
    }
    QmFetchRequest request(DocumentSchema::kEntity, m_filter);
    QString error;
    std::vector<Row> rows;
    Interner intern;
    const QString currency = defaultCurrency();
    // Straight from the statement: no list of value lists for a library of 100,000 rows.
    const bool ok = m_moc->fetchStoredColumns(request, rowKeys(), [&](const QmStoredRow &v) {
        if (v.size() != rowKeys().size())
            return;
        Row r;
        r.uid = QString::fromUtf8(v.utf8(0));
        if (r.uid.isEmpty())
            return;
        r.title = QString::fromUtf8(v.utf8(1));
        r.contact = intern(v, 2);
        r.category = intern(v, 3);
        r.currency = intern(v, 4);
        r.doctype = intern(v, 5);
        r.date = millis(v.value(6));
        r.paymentDate = millis(v.value(7));
        r.dateUpdated = millis(v.value(8));
        if (!v.isNull(9)) {
            const QVariant gross = v.value(9);
            if (gross.canConvert<Decimal>() && gross.isValid() && !gross.isNull()) {
                r.gross = gross.value<Decimal>();
                r.hasGross = !r.gross.isNaN();
            }
        }
        r.credit = !v.isNull(10) && v.value(10).toBool();
        r.star = !v.isNull(11) && v.value(11).toBool();
        r.confirmed = !v.isNull(12) && v.value(12).toBool();
        r.busy = !v.isNull(13) && v.value(13).toBool();
        if (!v.isNull(14))
            r.statusCode = int(v.value(14).toLongLong());
        // Documents have no amounts; the converted amount and the rate matter only for a foreign
        // currency, so most rows read neither.
        const bool isDocument = !v.isNull(5);
        const bool inDefault = !v.isNull(4) && r.currency == currency;
        const auto normalized = isDocument ? DocumentSchema::NormalizedAmounts {}
                                           : DocumentSchema::qmNormalizedAmounts(false, inDefault,
                                                 r.hasGross ? std::optional<Decimal>(r.gross) : std::nullopt,
                                                 decimalAt(v, 16), inDefault ? std::nullopt : decimalAt(v, 15),
                                                 inDefault ? std::nullopt : decimalAt(v, 17));
        r.amountNormalized = normalized.amount;
        r.taxNormalized = normalized.tax;
        r.netNormalized = normalized.net;
        rows.push_back(std::move(r));
    }, &error);
    if (!ok || !error.isEmpty()) {
        qmLog().warning(QStringLiteral("#arrayController fetch error: %1").arg(error));
        return false;
    }
    resetRows(std::move(rows));
    return true;
}

QString ZEDocumentArrayController::defaultCurrency() const
{
    const AppWorkspacePtr workspace = m_moc ? qmWorkspace(m_moc) : nullptr;
    return workspace ? workspace->defaultCurrency() : QStringLiteral("USD");
}

QString ZEDocumentArrayController::title(int kind, const QString &uid) const
{
    if (uid.isEmpty())
        return {};
    const auto k = kind == 0 ? QmTitleCache::Kind::Contact : QmTitleCache::Kind::Category;
    QmTitleCache &cache = QmTitleCache::shared();
    if (auto cached = cache.cached(k, uid))
        return *cached;
    if (!m_moc)
        return {};
    const quint64 generation = cache.generation(k);
    BaseSchema *record = BaseSchema::qmGetRecord(m_moc, uid,
        kind == 0 ? QStringLiteral("ContactSchema") : QStringLiteral("CategorySchema"));
    const QString t = record ? record->title() : QString();
    cache.insert(k, uid, t, generation);
    return t;
}

void ZEDocumentArrayController::sortRows()
{
    const int n = int(m_rows.size());
    // One primary value per row (a time, or the rank of a text among the distinct texts), then
    // the uid; decimals compare directly.
    std::vector<qint64> primary(n, 0);
    auto rankTexts = [&](const std::function<QString(const Row &)> &textOf) {
        QHash<QString, qint64> rank;
        for (const Row &r : m_rows)
            rank.insert(textOf(r), 0);
        std::vector<std::pair<QByteArray, QString>> keyed;
        keyed.reserve(rank.size());
        for (auto it = rank.cbegin(); it != rank.cend(); ++it)
            keyed.emplace_back(it.key().isEmpty() ? QByteArray() : qmNaturalCollationKey(it.key()), it.key());
        std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        qint64 next = 0;
        for (size_t i = 0; i < keyed.size(); ++i) {
            // Texts with equal keys (case, accents) share a rank.
            if (i > 0 && keyed[i].first != keyed[i - 1].first)
                ++next;
            rank[keyed[i].second] = next;
        }
        for (int i = 0; i < n; ++i)
            primary[i] = rank.value(textOf(m_rows[i]));
    };
    bool decimal = false;
    // The converted amounts: absent ones first when ascending, like the gross.
    std::optional<Decimal> Row::*normalized = nullptr;
    if (m_sortKey == QLatin1String("qmNetNormalized"))
        normalized = &Row::netNormalized;
    else if (m_sortKey == QLatin1String("taxNormalized"))
        normalized = &Row::taxNormalized;
    else if (m_sortKey == QLatin1String("amountNormalized"))
        normalized = &Row::amountNormalized;
    if (normalized)
        ;
    else if (m_sortKey == QLatin1String("paymentDate"))
        for (int i = 0; i < n; ++i)
            primary[i] = m_rows[i].paymentDate;
    else if (m_sortKey == QLatin1String("dateUpdated"))
        for (int i = 0; i < n; ++i)
            primary[i] = m_rows[i].dateUpdated;
    else if (m_sortKey == QLatin1String("gross"))
        decimal = true;
    else if (m_sortKey == QLatin1String("currencyCode"))
        rankTexts([](const Row &r) { return r.currency; });
    else if (m_sortKey == QLatin1String("title"))
        rankTexts([](const Row &r) { return r.title; });
    else if (m_sortKey == QLatin1String("qmContact.title") || m_sortKey == QLatin1String("qmCategory.title")) {
        const int kind = m_sortKey == QLatin1String("qmContact.title") ? 0 : 1;
        QHash<QString, QString> titles;
        for (const Row &r : m_rows) {
            const QString &uid = kind == 0 ? r.contact : r.category;
            if (!titles.contains(uid))
                titles.insert(uid, title(kind, uid));
        }
        rankTexts([&](const Row &r) { return titles.value(kind == 0 ? r.contact : r.category); });
    } else
        for (int i = 0; i < n; ++i)
            primary[i] = m_rows[i].date;

    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    const bool asc = m_ascending;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        int c;
        if (decimal) {
            const Row &x = m_rows[a], &y = m_rows[b];
            c = x.hasGross != y.hasGross ? (x.hasGross ? 1 : -1) : (x.hasGross ? Decimal::totalOrder(x.gross, y.gross) : 0);
        } else if (normalized) {
            const std::optional<Decimal> &x = m_rows[a].*normalized, &y = m_rows[b].*normalized;
            c = x.has_value() != y.has_value() ? (x ? 1 : -1) : (x ? Decimal::totalOrder(*x, *y) : 0);
        } else {
            c = primary[a] == primary[b] ? 0 : (primary[a] < primary[b] ? -1 : 1);
        }
        if (c == 0)
            c = QString::compare(m_rows[a].uid, m_rows[b].uid);
        return asc ? c < 0 : c > 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(n);
    for (int i : order)
        sorted.push_back(std::move(m_rows[i]));
    m_rows = std::move(sorted);
}

void ZEDocumentArrayController::resetRows(std::vector<Row> rows)
{
    const QStringList before = m_lastSelection;
    m_restoring = true;
    beginResetModel();
    m_rows = std::move(rows);
    sortRows();
    m_rowOfUid.clear();
    m_rowOfUid.reserve(qsizetype(m_rows.size()));
    for (int i = 0; i < int(m_rows.size()); ++i)
        m_rowOfUid.insert(m_rows[i].uid, i);
    endResetModel();

    std::vector<int> kept;
    kept.reserve(size_t(before.size()));
    QStringList lost;
    for (const QString &uid : before) {
        const int row = rowOfUid(uid);
        if (row < 0)
            lost << uid;
        else
            kept.push_back(row);
    }
    m_selection->select(rowsSelection(*this, std::move(kept), ColumnCount), QItemSelectionModel::ClearAndSelect);
    if (!before.isEmpty()) {
        const int current = rowOfUid(before.first());
        if (current >= 0)
            m_selection->setCurrentIndex(index(current, 0), QItemSelectionModel::NoUpdate);
    }
    m_restoring = false;
    m_lastSelection = selectedUids();
    if (!lost.isEmpty())
        Q_EMIT selectionShrunk(lost);
    if (!lost.isEmpty() || m_lastSelection.isEmpty())
        Q_EMIT selectionDidUpdate();
}

QStringList ZEDocumentArrayController::arrangedUids() const
{
    QStringList out;
    out.reserve(qsizetype(m_rows.size()));
    for (const Row &r : m_rows)
        out << r.uid;
    return out;
}

QString ZEDocumentArrayController::uidAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[row].uid : QString();
}

int ZEDocumentArrayController::rowOfUid(const QString &uid) const
{
    return m_rowOfUid.value(uid, -1);
}

QStringList ZEDocumentArrayController::selectedUids() const
{
    // From the ranges: the selection model's own row list tests each row against every range.
    std::vector<int> rows;
    for (const QItemSelectionRange &range : m_selection->selection()) {
        if (!range.isValid())
            continue;
        const bool wholeRows = range.left() == 0 && range.right() == ColumnCount - 1;
        for (int r = range.top(); r <= range.bottom(); ++r)
            if (wholeRows || m_selection->isRowSelected(r))
                rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList out;
    out.reserve(qsizetype(rows.size()));
    for (int r : rows)
        out << uidAt(r);
    return out;
}

void ZEDocumentArrayController::setSelectedUids(const QStringList &uids)
{
    std::vector<int> rows;
    int first = -1;
    for (const QString &uid : uids) {
        const int row = rowOfUid(uid);
        if (row < 0)
            continue;
        if (first < 0)
            first = row;
        rows.push_back(row);
    }
    m_selection->select(rowsSelection(*this, std::move(rows), ColumnCount), QItemSelectionModel::ClearAndSelect);
    if (first >= 0)
        m_selection->setCurrentIndex(index(first, 0), QItemSelectionModel::NoUpdate);
}

QStringList ZEDocumentArrayController::activeUids() const
{
    const QStringList selected = selectedUids();
    return selected.isEmpty() ? arrangedUids() : selected;
}

bool ZEDocumentArrayController::isFullySelected() const
{
    const qsizetype n = selectedUids().size();
    return n == 0 || n == qsizetype(m_rows.size());
}

QList<DocumentSchema *> ZEDocumentArrayController::records(const QStringList &uids) const
{
    return m_moc ? qmGetRecords<DocumentSchema>(m_moc, uids) : QList<DocumentSchema *>();
}

int ZEDocumentArrayController::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ZEDocumentArrayController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ZEDocumentArrayController::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &r = m_rows[index.row()];
    switch (role) {
    case UidRole: return r.uid;
    case CreditRole: return r.credit;
    case StarRole: return r.star;
    case ConfirmedRole: return r.confirmed;
    case BusyRole: return r.busy;
    case DateRole: return dateVariant(r.date);
    case PaymentDateRole: return dateVariant(r.paymentDate);
    case GrossRole: return r.hasGross ? QVariant::fromValue(r.gross) : QVariant();
    case ContactTitleRole: return title(0, r.contact);
    case DoctypeRole: return r.doctype;
    case StatusCodeRole: return r.statusCode ? QVariant(*r.statusCode) : QVariant();
    case TitleRole: return r.title;
    case CurrencyRole: return r.currency;
    case AmountNormalizedRole: return decimalVariant(r.amountNormalized);
    case TaxNormalizedRole: return decimalVariant(r.taxNormalized);
    case NetNormalizedRole: return decimalVariant(r.netNormalized);
    default: break;
    }
    if (role == Qt::EditRole) {
        // What the editors start from: the title, the day, the gross as plain text.
        switch (index.column()) {
        case TitleColumn: return r.title;
        case DateColumn: return r.date == kAbsent ? QDate::currentDate() : QDateTime::fromMSecsSinceEpoch(r.date).date();
        case GrossColumn: return r.hasGross ? r.gross.toString() : QString();
        default: break;
        }
    }
    if (role == Qt::DisplayRole || role == SortValueRole || role == Qt::EditRole) {
        const QLocale locale;
        auto day = [&](qint64 ms) {
            return ms == kAbsent ? QString()
                                 : locale.toString(QDateTime::fromMSecsSinceEpoch(ms).date(), QLocale::ShortFormat);
        };
        switch (index.column()) {
        case DateColumn: return day(r.date);
        case TitleColumn: return r.title;
        case ContactColumn: return title(0, r.contact);
        case CategoryColumn: return title(1, r.category);
        case GrossColumn: return r.hasGross ? locale.toString(r.gross.toDouble(), 'f', 2) : QString();
        case CurrencyColumn: return r.currency;
        case PaymentDateColumn: return day(r.paymentDate);
        case UpdatedColumn: return day(r.dateUpdated);
        case NetColumn: return qmAmountString(r.netNormalized);
        case TaxColumn: return qmAmountString(r.taxNormalized);
        case AmountColumn: return qmAmountString(r.amountNormalized);
        default: return {};
        }
    }
    const bool amountColumn = index.column() == GrossColumn || index.column() == NetColumn
        || index.column() == TaxColumn || index.column() == AmountColumn;
    if (role == Qt::TextAlignmentRole && amountColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ForegroundRole && index.column() == GrossColumn && r.hasGross)
        return QBrush(r.credit ? QColor::fromRgbF(0.30, 0.62, 0.0) : QColor::fromRgbF(0.77, 0.0, 0.05));
    return {};
}

QVariant ZEDocumentArrayController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *titles[] = { "Date", "Title", "Contact", "Category", "Gross", "Currency", "Payment date",
        "Updated", "Net in %@", "Tax in %@", "Amount in %@" };
    if (section < 0 || section >= ColumnCount)
        return {};
    QString title = tr(titles[section]);
    if (section == NetColumn || section == TaxColumn || section == AmountColumn)
        title.replace(QStringLiteral("%@"), defaultCurrency());
    return title;
}

void ZEDocumentArrayController::setCellEditing(std::function<bool()> editable, CellEditor editor)
{
    m_editable = std::move(editable);
    m_editor = std::move(editor);
}

bool ZEDocumentArrayController::isEditableColumn(int column) const
{
    return m_editor && (!m_editable || m_editable())
        && (column == TitleColumn || column == DateColumn || column == GrossColumn);
}

Qt::ItemFlags ZEDocumentArrayController::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && dragWriter())
        f |= Qt::ItemIsDragEnabled;
    if (index.isValid() && index.row() < int(m_rows.size()) && isEditableColumn(index.column())) {
        const Row &r = m_rows[index.row()];
        // A document (not a receipt) has no gross to edit.
        if (index.column() != GrossColumn || r.doctype.isNull())
            f |= Qt::ItemIsEditable;
    }
    return f;
}

bool ZEDocumentArrayController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= int(m_rows.size())
        || !(flags(index) & Qt::ItemIsEditable))
        return false;
    return m_editor(m_rows[index.row()].uid, index.column(), value);
}

QStringList ZEDocumentArrayController::mimeTypes() const
{
    return {};
}

QMimeData *ZEDocumentArrayController::mimeData(const QModelIndexList &indexes) const
{
    if (!dragWriter())
        return nullptr;
    QList<int> rows;
    for (const QModelIndex &i : indexes)
        if (!rows.contains(i.row()))
            rows << i.row();
    std::sort(rows.begin(), rows.end());
    QStringList uids;
    for (int r : rows)
        uids << uidAt(r);
    const QList<DocumentSchema *> docs = records(uids);
    return docs.isEmpty() ? nullptr : dragWriter()(docs);
}

void ZEDocumentArrayController::setDragWriter(DragWriter writer)
{
    dragWriter() = std::move(writer);
}
