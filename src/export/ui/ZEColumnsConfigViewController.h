#pragma once

#include "export/ColumnConfig.h"

#include <QVariantList>
#include <QWidget>

#include <functional>
#include <memory>

class QListWidget;
class QListWidgetItem;
class ZEBelvoraLibrary;

// The column list of the export dialog and the report window: one row per column with a
// checkbox (visible), its title (edited in place) and a drag grip; rows are reordered by drag and
// drop. Every change the user makes reaches the model at once and is reported through
// didChangeColConfig with the whole list; loading a list (setColumns) reports nothing.
//
// GUI thread. The model is made on first use over the given library (none: the model has no
// library and load() keeps what it holds).
class ZEColumnsConfigViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ZEColumnsConfigViewController(std::weak_ptr<ZEBelvoraLibrary> library, QWidget *parent = nullptr);

    // The columns as dictionaries, in list order.
    QVariantList columns() const;
    // Loads a stored list (invalid: the default column table) without reporting it.
    void setColumns(const QVariant &stored);
    // The default column table, reported.
    void doResetColumnConfig();

    ColumnsConfigViewModel &viewModel() { return m_model; }
    QListWidget *listWidget() const { return m_list; }

    // Told of every change (the host stores the list).
    std::function<void(const QVariantList &)> didChangeColConfig;

private:
    void rebuild();
    void itemChanged(QListWidgetItem *item);
    void rowsMoved();

    ColumnsConfigViewModel m_model;
    QListWidget *m_list;
    bool m_loading = false;
};
