/*
 * Builds the share window and keeps two parallel lists: the raw items that the caller reads back
 * and the rows that show them. Both the constructor and a drop go through addItem(), so an item
 * looks the same whichever way it came. The dialog sends nothing itself; the caller reads the
 * items and the note after it has been accepted.
 */
#include "share/ShareDialog.h"

#include "share/ShareItems.h"

#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

ShareDialog::ShareDialog(const QStringList &items, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Belvora"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(new QLabel(tr("Send to the open library:"), this));
    layout->addWidget(m_list);
    m_note = new QPlainTextEdit(this);
    m_note->setPlaceholderText(tr("Note"));
    // Tab moves on to the buttons; by default the field would insert a tab character.
    m_note->setTabChangesFocus(true);
    m_note->setMaximumHeight(m_note->fontMetrics().lineSpacing() * 5);
    layout->addWidget(m_note);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Post"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Has to follow the creation of m_list, because addItem() adds a row to it.
    for (const QString &item : items)
        addItem(item);
    resize(420, 320);
}

std::optional<QString> ShareDialog::note() const
{
    const QString text = m_note->toPlainText();
    // Only a truly empty field counts as no note; blanks or line breaks are returned as typed.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

void ShareDialog::setNote(const QString &note)
{
    m_note->setPlainText(note);
}

void ShareDialog::addItem(const QString &item)
{
    // Kept before the item is classified, and unchanged, so ignored items stay in items() and the
    // caller can report them. Duplicates are not filtered: the same file dropped twice makes two
    // entries and two rows.
    m_items.append(item);
    const ShareItem classified = classifyShareArgument(item);
    QString shown = classified.kind == ShareItem::Kind::file ? QFileInfo(classified.path).fileName()
        : classified.kind == ShareItem::Kind::link          ? classified.url
                                                            : item;
    // Passing m_list as the parent appends the row and makes the list its owner.
    auto *row = new QListWidgetItem(shown, m_list);
    if (classified.kind == ShareItem::Kind::ignored) {
        row->setText(tr("%1 (not sent: not a PDF, image, mail, e-invoice or web link)").arg(shown));
        row->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    }
}

void ShareDialog::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers the drop only if the drag was accepted here, so drags without URLs never reach
    // dropEvent().
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ShareDialog::dropEvent(QDropEvent *event)
{
    for (const QUrl &url : event->mimeData()->urls())
        addItem(url.isLocalFile() ? url.toLocalFile() : url.toString());
    event->acceptProposedAction();
}
