/*
 * Keeps what the user typed (m_partial) apart from what the line edit shows, which may carry a
 * selected completion behind it. A keystroke runs through keyPressEvent into userTyped, which
 * either takes over a deletion as it is or asks completedString for the rest of a title and writes
 * the result back. Return, leaving the field or picking a list item ends in commitText, which acts
 * only when m_edited says that the user changed something. m_updating marks the texts this class
 * writes itself.
 */
#include "viewer/info/ZEComboBox.h"

#include "model/QmSafeArrayController.h"
#include "platform/objectstore/QmManagedObject.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmTextFolding.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>

namespace
{
QString titleOf(const QmManagedObject *record)
{
    return record ? record->stringValue(QStringLiteral("title")) : QString();
}
} // namespace

ZEComboBox::ZEComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(true);
    // Otherwise Return would add the typed text to the items; here a new entry arises only as a
    // record in commitText.
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(20);
    // Our own completion below; Qt's would complete case-sensitively from the list.
    setCompleter(nullptr);
    connect(lineEdit(), &QLineEdit::textEdited, this, &ZEComboBox::userTyped);
    connect(lineEdit(), &QLineEdit::returnPressed, this, &ZEComboBox::commitText);
    // Picking an item emits no textEdited, so the edit flag is set by hand; commitText would
    // return at once without it.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) {
        m_edited = true;
        commitText();
    });
}

void ZEComboBox::setArrayController(QmSafeArrayController *controller)
{
    m_controller = controller;
    // The list is filled when it opens: thousands of contacts need no items until then.
    m_listStale = true;
}

void ZEComboBox::showPopup()
{
    reloadList(true);
    QComboBox::showPopup();
}

void ZEComboBox::setDisplayedTitle(const QString &title)
{
    if (lineEdit()->hasFocus() && m_edited)
        return;
    m_updating = true;
    lineEdit()->setText(title);
    m_updating = false;
    m_lastText = title;
}

QList<QmManagedObject *> ZEComboBox::arranged() const
{
    return m_controller ? m_controller->arrangedObjects() : QList<QmManagedObject *>();
}

QStringList ZEComboBox::filteredTitles() const
{
    QStringList titles;
    const QString folded = qmFoldedText(m_partial);
    for (QmManagedObject *record : arranged()) {
        const QString title = titleOf(record);
        if (m_partial.isEmpty() || qmFoldedText(title).contains(folded))
            titles << title;
    }
    return titles;
}

// Updates m_partial before reloadList, because filteredTitles filters by it. With "ca" typed and
// "Café Mayer" as the first match, the result is "ca" + "fé Mayer" = "café Mayer".
QString ZEComboBox::completedString(const QString &typed)
{
    if (!m_controller)
        return {};
    // The letters typed earlier keep their case.
    if (!m_partial.isEmpty() && m_partial.size() < typed.size() && typed.startsWith(m_partial, Qt::CaseInsensitive))
        m_partial += typed.mid(m_partial.size());
    else
        m_partial = typed;
    reloadList();
    const QString folded = qmFoldedText(typed);
    for (QmManagedObject *record : arranged()) {
        const QString title = titleOf(record);
        if (!qmFoldedText(title).startsWith(folded))
            continue;
        if (title.toLower().startsWith(m_partial.toLower()))
            return m_partial + title.mid(m_partial.size());
        break;
    }
    return {};
}

void ZEComboBox::userTyped(const QString &text)
{
    if (m_updating)
        return;
    m_edited = true;
    // m_lastText holds the typed text without its completion. After "ca" shows "café Mayer",
    // typing "f" gives "caf", longer than "ca", so it counts as typing. Backspace there removes
    // just the selected tail and leaves "ca", equally long; m_deleting from keyPressEvent tells
    // that case apart.
    const bool deleting = m_deleting || text.size() < m_lastText.size();
    m_deleting = false;
    m_lastText = text;
    if (deleting || text.isEmpty()) {
        m_partial = text;
        if (lineEdit()->text() != text) {
            m_updating = true;
            lineEdit()->setText(text);
            m_updating = false;
        }
        reloadList();
        return;
    }
    const QString completed = completedString(text);
    m_updating = true;
    if (!completed.isEmpty() && completed.size() > m_partial.size()) {
        lineEdit()->setText(completed);
        lineEdit()->setSelection(int(m_partial.size()), int(completed.size() - m_partial.size()));
    } else {
        // setText moves the cursor to the end; a user typing in the middle of the text needs it
        // back.
        const int cursor = lineEdit()->cursorPosition();
        lineEdit()->setText(m_partial);
        lineEdit()->setCursorPosition(std::min<int>(cursor, int(m_partial.size())));
    }
    m_updating = false;
}

void ZEComboBox::reloadList(bool force)
{
    if (!force && !view()->isVisible()) {
        m_listStale = true;
        return;
    }
    m_listStale = false;
    // Clearing and filling an editable combo box also changes its line edit, so text, cursor and
    // selection are saved first and put back once the items are in.
    const QString text = lineEdit()->text();
    const int cursor = lineEdit()->cursorPosition();
    const bool hadSelection = lineEdit()->hasSelectedText();
    const int selStart = lineEdit()->selectionStart();
    const int selLength = int(lineEdit()->selectedText().size());
    m_updating = true;
    clear();
    addItems(filteredTitles());
    setCurrentIndex(-1);
    lineEdit()->setText(text);
    if (hadSelection)
        lineEdit()->setSelection(selStart, selLength);
    else
        lineEdit()->setCursorPosition(cursor);
    m_updating = false;
}

void ZEComboBox::commitText()
{
    if (!m_edited)
        return;
    // Cleared before anything is called, so that a focus loss after Return, or one caused by a
    // handler, does not commit the same text twice.
    m_edited = false;
    const QString text = currentText();
    m_partial.clear();
    Q_EMIT committed(text);
    if (commitHandler) {
        commitHandler(text);
        return;
    }
    const QString trimmed = text.trimmed();
    if (!valueSetter)
        return;
    if (trimmed.isEmpty()) {
        valueSetter(nullptr);
        return;
    }
    const QString folded = qmFoldedText(trimmed);
    for (QmManagedObject *record : arranged()) {
        if (qmFoldedText(titleOf(record)) == folded) {
            valueSetter(record);
            return;
        }
    }
    if (!m_controller || m_controller->entityName().isEmpty() || !m_controller->managedObjectContext())
        return;
    QmManagedObjectContext *moc = m_controller->managedObjectContext();
    QmManagedObject *record = moc->insertObject(m_controller->entityName());
    if (!record)
        return;
    record->setValue(QStringLiteral("title"), trimmed);
    record->setValue(QStringLiteral("via"), QStringLiteral("combobox"));
    valueSetter(record);
}

void ZEComboBox::focusOutEvent(QFocusEvent *event)
{
    QComboBox::focusOutEvent(event);
    // Opening the list takes the focus with PopupFocusReason; a commit at that moment would end
    // the edit before an item is picked.
    if (event->reason() != Qt::PopupFocusReason)
        commitText();
}

void ZEComboBox::keyPressEvent(QKeyEvent *event)
{
    m_deleting = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    QComboBox::keyPressEvent(event);
    // The flag covers just this key: a Backspace that changed no text must not turn the next typed
    // letter into a deletion.
    m_deleting = false;
}
