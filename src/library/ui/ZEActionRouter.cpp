#include "library/ui/ZEActionRouter.h"

#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "library/ui/ZELibraryActionTarget.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZEWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace
{

const char *const kActionProperty = "qmAction";

int methodIndex(const QObject *object, const QByteArray &action, bool *withSender)
{
    const QMetaObject *meta = object->metaObject();
    int index = meta->indexOfMethod(action + "(QObject*)");
    if (index >= 0) {
        *withSender = true;
        return index;
    }
    *withSender = false;
    return meta->indexOfMethod(action + "()");
}

bool vetoes(QObject *target, const QByteArray &action)
{
    const int index = target->metaObject()->indexOfMethod("validateAction(QByteArray)");
    if (index < 0)
        return false;
    bool enabled = true;
    target->metaObject()->method(index).invoke(
        target, Qt::DirectConnection, Q_RETURN_ARG(bool, enabled), Q_ARG(QByteArray, action));
    return !enabled;
}

const QByteArrayList &editingActions()
{
    static const QByteArrayList actions = { "undo", "redo", "cut", "copy", "paste", "doDelete", "selectAll" };
    return actions;
}

// A text field with the focus: it takes the editing commands, whatever lies behind it.
QWidget *textField(QWidget *focus)
{
    if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus))
        return focus;
    // A combo box or spin box hands its focus to its line edit, but reports itself as the focus.
    if (focus)
        if (auto *edit = focus->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
            edit && focus->focusProxy() == edit)
            return edit;
    return nullptr;
}

bool clipboardHasText()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText() && !data->text().isEmpty();
}

bool textFieldCan(QWidget *field, const QByteArray &action)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        const bool editable = !line->isReadOnly() && line->isEnabled();
        if (action == "undo")
            return editable && line->isUndoAvailable();
        if (action == "redo")
            return editable && line->isRedoAvailable();
        if (action == "copy")
            return line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
        if (action == "cut")
            return editable && line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
        if (action == "paste")
            return editable && clipboardHasText();
        if (action == "doDelete")
            return editable && (line->hasSelectedText() || line->cursorPosition() < line->text().size());
        return !line->text().isEmpty(); // selectAll
    }
    QTextDocument *document = nullptr;
    bool readOnly = true;
    QTextCursor cursor;
    if (auto *text = qobject_cast<QTextEdit *>(field)) {
        document = text->document();
        readOnly = text->isReadOnly();
        cursor = text->textCursor();
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        document = plain->document();
        readOnly = plain->isReadOnly();
        cursor = plain->textCursor();
    }
    if (!document)
        return false;
    const bool editable = !readOnly && field->isEnabled();
    if (action == "undo")
        return editable && document->isUndoAvailable();
    if (action == "redo")
        return editable && document->isRedoAvailable();
    if (action == "copy")
        return cursor.hasSelection();
    if (action == "cut")
        return editable && cursor.hasSelection();
    if (action == "paste")
        return editable && clipboardHasText();
    if (action == "doDelete")
        return editable && (cursor.hasSelection() || !cursor.atEnd());
    return !document->isEmpty(); // selectAll
}

void textFieldDo(QWidget *field, const QByteArray &action)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        if (action == "doDelete")
            line->del();
        else
            QMetaObject::invokeMethod(line, action.constData());
        return;
    }
    if (action == "doDelete") {
        if (auto *text = qobject_cast<QTextEdit *>(field)) {
            QTextCursor cursor = text->textCursor();
            cursor.deleteChar();
            text->setTextCursor(cursor);
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
            QTextCursor cursor = plain->textCursor();
            cursor.deleteChar();
            plain->setTextCursor(cursor);
        }
        return;
    }
    QMetaObject::invokeMethod(field, action.constData());
}

QWidget *focusOf(QWidget *window)
{
    QWidget *focus = window->focusWidget();
    if (!focus && QApplication::focusWidget() && QApplication::focusWidget()->window() == window)
        focus = QApplication::focusWidget();
    return focus;
}

} // namespace

namespace ZEActionRouter
{

bool respondsTo(const QObject *object, const QByteArray &action)
{
    if (!object || action.isEmpty())
        return false;
    bool withSender = false;
    return methodIndex(object, action, &withSender) >= 0;
}

bool textFieldTakes(QWidget *widget, const QByteArray &action)
{
    QWidget *field = textField(widget);
    return field && textFieldCan(field, action);
}

QObject *targetForAction(const QByteArray &action, QWidget *window)
{
    if (!window)
        return nullptr;
    window = window->window();
    QWidget *focus = focusOf(window);
    QWidget *start = focus;
    if (editingActions().contains(action)) {
        if (QWidget *field = textField(focus)) {
            // A field with nothing of its own to undo leaves undo to the library: its committed
            // edits are the library's steps.
            if ((action != "undo" && action != "redo") || textFieldCan(field, action))
                return field;
            start = focus->parentWidget();
        }
    }
    for (QWidget *widget = start; widget; widget = widget->parentWidget()) {
        if (respondsTo(widget, action))
            return widget;
        if (widget == window)
            break;
    }
    if (auto *belvora = qobject_cast<ZEBelvoraWindow *>(window)) {
        if (QObject *target = belvora->supplementalTargetForAction(action))
            return target;
    }
    auto *zeWindow = qobject_cast<ZEWindow *>(window);
    if (zeWindow && respondsTo(zeWindow->windowController(), action))
        return zeWindow->windowController();
    // The document: the library this window was made for, also while it is not (or no longer)
    // the open one.
    if (auto *controller
        = zeWindow ? qobject_cast<ZEBelvoraWindowController *>(zeWindow->windowController()) : nullptr) {
        if (QObject *document = ZELibraryActionTarget::forLibrary(controller->libraryDocument().get());
            respondsTo(document, action))
            return document;
    }
    return nullptr;
}

bool validateAction(const QByteArray &action, QWidget *window)
{
    QObject *target = targetForAction(action, window);
    if (auto *field = qobject_cast<QWidget *>(target); field && textField(field) == field)
        return textFieldCan(field, action);
    return target && !vetoes(target, action);
}

bool sendAction(const QByteArray &action, QObject *sender, QWidget *window)
{
    QObject *target = targetForAction(action, window);
    if (auto *field = qobject_cast<QWidget *>(target); field && textField(field) == field) {
        if (!textFieldCan(field, action))
            return false;
        textFieldDo(field, action);
        return true;
    }
    if (!target || vetoes(target, action))
        return false;
    bool withSender = false;
    const int index = methodIndex(target, action, &withSender);
    const QMetaMethod method = target->metaObject()->method(index);
    return withSender ? method.invoke(target, Qt::DirectConnection, Q_ARG(QObject *, sender))
                      : method.invoke(target, Qt::DirectConnection);
}

void bindAction(QAction *item, const QByteArray &action, QWidget *window)
{
    item->setProperty(kActionProperty, action);
    QPointer<QWidget> guard(window);
    QObject::connect(item, &QAction::triggered, item, [item, action, guard] {
        if (guard)
            sendAction(action, item, guard);
    });
}

QAction *addBoundAction(QMenu *menu, const QString &key, const QByteArray &action, QWidget *window,
    const QKeySequence &shortcut)
{
    QAction *item = menu->addAction(qmLocalized(key));
    item->setObjectName(QString::fromLatin1(action));
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    bindAction(item, action, window);
    return item;
}

QAction *addBoundAction(
    QMenu *menu, const QString &key, const QByteArray &action, QWidget *window, QKeySequence::StandardKey shortcut)
{
    QAction *item = addBoundAction(menu, key, action, window);
    item->setShortcuts(shortcut);
    return item;
}

QByteArray boundAction(const QAction *item)
{
    return item->property(kActionProperty).toByteArray();
}

void updateActions(QWidget *window)
{
    if (!window)
        return;
    const auto items = window->findChildren<QAction *>();
    for (QAction *item : items) {
        const QByteArray action = boundAction(item);
        if (!action.isEmpty())
            item->setEnabled(validateAction(action, window));
    }
}

} // namespace ZEActionRouter
