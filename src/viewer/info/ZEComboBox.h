#pragma once

#include <QComboBox>
#include <QPointer>

#include "model/QmSafeArrayController.h"

#include <functional>

class QmManagedObject;

// An editable combo box over the records of an array controller (contacts, categories): its list
// holds the records whose title contains what the user typed, ignoring case and diacritics
// (qmFoldedText), and it completes inline when the first record whose title begins with the typed
// text (folded) also begins with it in plain lower case, keeping the letters as the user typed
// them. So "cafe" lists "Café Mayer" but completes nothing. Deleting never completes.
//
// When editing ends the text is committed: with a commit handler installed (the panels) the handler
// gets the text and nothing else happens; otherwise the trimmed text picks the first record with
// that title (folded equality), or creates one of the controller's entity titled so with via
// "combobox", and hands it to the value setter (an empty text hands nullptr).
// GUI thread only.
class ZEComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ZEComboBox(QWidget *parent = nullptr);

    void setArrayController(QmSafeArrayController *controller);
    QmSafeArrayController *arrayController() const { return m_controller; }
    // What the field shows while nobody edits it (the title of the represented record).
    void setDisplayedTitle(const QString &title);

    std::function<void(const QString &text)> commitHandler;
    std::function<void(QmManagedObject *record)> valueSetter;

    // What the user has typed, in the user's own letter case.
    QString partialString() const { return m_partial; }
    // The titles of the list for the typed text.
    QStringList filteredTitles() const;
    // The inline completion for a typed text S (empty when none); updates the typed text.
    QString completedString(const QString &typed);
    // Commits the current text (as the end of editing does).
    void commitText();
    // Simulates typing: the text as the user has it now; deleting when shorter than before.
    void userTyped(const QString &text);
    // Fills the list for what was typed, then opens it.
    void showPopup() override;

Q_SIGNALS:
    void committed(const QString &text);

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Fills the items when the list is open (or forced); otherwise marks them stale.
    void reloadList(bool force = false);
    QList<QmManagedObject *> arranged() const;

    QPointer<QmSafeArrayController> m_controller;
    QString m_partial;
    QString m_lastText;
    bool m_deleting = false;
    bool m_updating = false;
    bool m_edited = false;
    bool m_listStale = true;
};
