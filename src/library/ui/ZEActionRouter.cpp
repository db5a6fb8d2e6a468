#include "library/ui/ZEActionRouter.h"

#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "library/ui/ZELibraryActionTarget.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZEWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QPointer>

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

QObject *targetForAction(const QByteArray &action, QWidget *window)
{
    if (!window)
        return nullptr;
    window = window->window();
    QWidget *focus = window->focusWidget();
    if (!focus && QApplication::focusWidget() && QApplication::focusWidget()->window() == window)
        focus = QApplication::focusWidget();
    for (QWidget *widget = focus; widget; widget = widget->parentWidget()) {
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
    return target && !vetoes(target, action);
}

bool sendAction(const QByteArray &action, QObject *sender, QWidget *window)
{
    QObject *target = targetForAction(action, window);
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
