#pragma once

// The share window: the items to send, a note, Post and Cancel. Files and links dropped on it join
// the items.

#include <QDialog>
#include <QStringList>

#include <optional>

class QListWidget;
class QPlainTextEdit;

class ShareDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ShareDialog(const QStringList &items, QWidget *parent = nullptr);

    QStringList items() const { return m_items; }
    // The note as typed; none when the field was left empty.
    std::optional<QString> note() const;
    void setNote(const QString &note);
    void addItem(const QString &item);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QStringList m_items;
    QListWidget *m_list = nullptr;
    QPlainTextEdit *m_note = nullptr;
};
