/*
 * Keeps a list widget and a column model in step, row i of the widget standing for element i of
 * the model. Loading fills the model first and rebuilds the rows from it; an edit or a drop goes
 * the other way, from the rows into the model, which then reports the whole list. Filling rows
 * raises the same signal as a user's edit, so rebuild() sets m_loading and both slots return at
 * once while it is set.
 */
#include "export/ui/ZEColumnsConfigViewController.h"

#include <QAbstractItemModel>
#include <QListWidget>
#include <QVBoxLayout>

namespace
{
constexpr int kIdRole = Qt::UserRole + 1;
}

ZEColumnsConfigViewController::ZEColumnsConfigViewController(
    std::weak_ptr<ZEBelvoraLibrary> library, QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(library))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("columnList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
        | QAbstractItemView::SelectedClicked);
    layout->addWidget(m_list);
    // The callback is read at each change, so a host may set it after construction, as
    // ZEReportController does once its stored columns are loaded.
    m_model.onChange = [this](const QVariantList &list) {
        if (didChangeColConfig)
            didChangeColConfig(list);
    };
    connect(m_list, &QListWidget::itemChanged, this, &ZEColumnsConfigViewController::itemChanged);
    // A drop moves rows inside the list widget's own model; the column model follows afterwards.
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this, &ZEColumnsConfigViewController::rowsMoved);
}

QVariantList ZEColumnsConfigViewController::columns() const
{
    return m_model.columnDictionaries();
}

void ZEColumnsConfigViewController::setColumns(const QVariant &stored)
{
    m_model.load(stored.typeId() == QMetaType::QVariantList ? stored : QVariant());
    rebuild();
}

void ZEColumnsConfigViewController::doResetColumnConfig()
{
    m_model.load(QVariant());
    rebuild();
    // Reported only after the rows show the defaults, so a host that reads columns() in its
    // callback gets the new list.
    m_model.notifyChange();
}

void ZEColumnsConfigViewController::rebuild()
{
    m_loading = true;
    m_list->clear();
    for (const ColumnConfig &c : std::as_const(m_model.columns)) {
        auto *item = new QListWidgetItem(c.title, m_list);
        item->setData(kIdRole, c.id);
        // Without Qt::ItemIsDropEnabled a row lands between two others, not on one.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEditable
            | Qt::ItemIsDragEnabled);
        item->setCheckState(c.hidden ? Qt::Unchecked : Qt::Checked);
        item->setToolTip(c.id);
    }
    m_loading = false;
}

void ZEColumnsConfigViewController::itemChanged(QListWidgetItem *item)
{
    if (m_loading || !item)
        return;
    const int row = m_list->row(item);
    if (row < 0 || row >= m_model.columns.size())
        return;
    ColumnConfig &column = m_model.columns[row];
    // The check box and the title arrive through the same signal, so each is compared with the
    // model and only what differs is passed on.
    const bool hidden = item->checkState() != Qt::Checked;
    if (hidden != column.hidden) {
        column.hidden = hidden;
        m_model.notifyChange();
    }
    // The text is taken as typed: no trimming, an empty title is a title.
    if (item->text() != column.title)
        m_model.setTitle(item->text(), column.id);
}

void ZEColumnsConfigViewController::rowsMoved()
{
    if (m_loading)
        return;
    // The list widget holds the new order; rows are matched by their place in the old one so a
    // duplicated id keeps both of its columns.
    QList<ColumnConfig> reordered;
    // With the ids A, B, A and the last A dragged to the top, the first A row takes old place 0
    // and the second takes old place 2.
    QList<bool> used(m_model.columns.size(), false);
    for (int r = 0; r < m_list->count(); ++r) {
        const QString id = m_list->item(r)->data(kIdRole).toString();
        for (int i = 0; i < m_model.columns.size(); ++i) {
            if (!used[i] && m_model.columns[i].id == id) {
                used[i] = true;
                reordered.append(m_model.columns[i]);
                break;
            }
        }
    }
    // A row without an unused partner leaves the new list short; the model then keeps its order.
    if (reordered.size() != m_model.columns.size())
        return;
    m_model.columns = reordered;
    m_model.notifyChange();
}
