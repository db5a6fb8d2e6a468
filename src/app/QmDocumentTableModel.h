#pragma once

#include <QAbstractTableModel>
#include <QStringList>

class QmManagedObjectContext;

// The library's documents as rows (date, title, contact, gross, currency), newest first. Reads the
// main context; refreshes when records change. GUI thread.
class QmDocumentTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit QmDocumentTableModel(QmManagedObjectContext *moc, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void reload();
    QString uidAt(int row) const;

private:
    struct Row {
        QString uid, date, title, contact, gross, currency;
        bool credit = false;
    };
    QmManagedObjectContext *m_moc;
    QList<Row> m_rows;
};
