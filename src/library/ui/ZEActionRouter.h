#pragma once

#include <QByteArray>
#include <QKeySequence>

class QMenu;
class QString;

class QAction;
class QObject;
class QWidget;

// Menu and toolbar commands find the object that carries them out the way the focus suggests.
// An action is a method name ("doNewEntry"); an object takes it when it has an invokable method
// (Q_INVOKABLE or a slot) of that name with no argument or with one QObject * (the sender).
// The chain, first taker wins:
//   1. the window's focus widget and its parents up to the window,
//   2. the window's supplemental targets (ZEBelvoraWindow: screens shown inside it),
//   3. the window's controller,
//   4. the document: the action target of the library the window shows (ZELibraryActionTarget).
// A taker may veto an action for now with an invokable `bool validateAction(QByteArray)`.
// Text fields (QLineEdit, QTextEdit, QPlainTextEdit) with the focus take the editing commands
// themselves: undo, redo, cut, copy, paste, doDelete (the selection or the next character) and
// selectAll, each enabled only when the field can carry it out; no editing command typed in a
// field ever reaches the documents behind it.
//
// Thread: GUI thread.
namespace ZEActionRouter
{

// The object of the chain that takes the action, or null.
QObject *targetForAction(const QByteArray &action, QWidget *window);
// Sends the action to its taker when it is enabled; false when none takes it or it is disabled.
bool sendAction(const QByteArray &action, QObject *sender, QWidget *window);
// Whether a text field (the widget itself) would carry out an editing command now; false for
// anything else.
bool textFieldTakes(QWidget *widget, const QByteArray &action);
// Whether an object takes the action (method of that name, with no or one QObject * argument).
bool respondsTo(const QObject *object, const QByteArray &action);
// A taker exists and does not veto the action.
bool validateAction(const QByteArray &action, QWidget *window);

// Makes an action send `action` through the chain of `window` when triggered; updateActions()
// enables it by validateAction().
void bindAction(QAction *item, const QByteArray &action, QWidget *window);
// A new item of `menu` titled by the localisation of `key`, named and bound to `action`.
QAction *addBoundAction(QMenu *menu, const QString &key, const QByteArray &action, QWidget *window,
    const QKeySequence &shortcut = {});
// The same with every key of a standard shortcut of the desktop (Ctrl+V and Shift+Insert for Paste).
QAction *addBoundAction(
    QMenu *menu, const QString &key, const QByteArray &action, QWidget *window, QKeySequence::StandardKey shortcut);
// Enables or disables every bound action below `window` (menus and toolbars included).
void updateActions(QWidget *window);
// The action name of a bound action, or empty.
QByteArray boundAction(const QAction *item);

} // namespace ZEActionRouter
