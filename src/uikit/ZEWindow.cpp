/*
 * Links a main window with the controller that owns it, and guards the ways it closes. Both
 * close() and closeEvent() commit the focused edit before the base class acts. Calls coming from
 * another thread are handed to the window's own thread. The library is looked up through the
 * controller, but the open one wins when the two differ.
 */
#include "uikit/ZEWindow.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "uikit/ZEAlertPresenter.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QCloseEvent>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace
{

QString describe(const QObject *object)
{
    if (!object)
        return QStringLiteral("(none)");
    return QStringLiteral("%1(%2)")
        .arg(QString::fromLatin1(object->metaObject()->className()))
        .arg(quintptr(object), 0, 16);
}

} // namespace

ZEWindow::ZEWindow(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
}

void ZEWindow::setWindowController(ZEWindowController *controller)
{
    m_controller = controller;
}

QObject *ZEWindow::library() const
{
    QObject *current = ZELibraryHooks::currentLibrary();
    if (m_controller && m_controller->library()) {
        QObject *own = m_controller->library();
        if (own == current)
            return own;
        qmLog().warning(QStringLiteral("Library %1 not found in %2. Instead %3")
                            .arg(describe(own), describe(m_controller), describe(current)));
    }
    return current;
}

void ZEWindow::commitEditing()
{
    if (QThread::currentThread() != thread()) {
        // The window may be deleted before the main thread gets to the call, so the lambda holds a
        // guarded pointer and does nothing then.
        QPointer<ZEWindow> guard(this);
        qmRunOnMainThreadAndWaitUnlessBlocked([guard] {
            if (guard)
                qmCommitEditing(guard.data());
        });
        return;
    }
    qmCommitEditing(this);
}

bool ZEWindow::close()
{
    commitEditing();
    // A blocking queued call to the own thread would deadlock, hence the check. Capturing closed
    // by reference works because the caller waits.
    if (QThread::currentThread() != thread()) {
        bool closed = false;
        QMetaObject::invokeMethod(
            this, [&] { closed = QMainWindow::close(); }, Qt::BlockingQueuedConnection);
        return closed;
    }
    return QMainWindow::close();
}

void ZEWindow::closeEvent(QCloseEvent *event)
{
    // A close from the title bar comes straight here without passing ZEWindow::close(), so the
    // edit is committed here too.
    commitEditing();
    QMainWindow::closeEvent(event);
}

void ZEWindow::showEvent(QShowEvent *event)
{
    if (!m_localized) {
        // Set before localizing, so a show event raised meanwhile does not start it again.
        m_localized = true;
        ZELocalization::localize(this);
    }
    QMainWindow::showEvent(event);
}

ZEWindowController::ZEWindowController(ZEWindow *window, QObject *library, QObject *parent)
    : QObject(parent)
    , m_library(library)
{
    setWindow(window);
}

ZEWindowController::~ZEWindowController()
{
    // Null when the window was already deleted elsewhere, for example by its parent, which avoids
    // a second delete.
    if (m_window) {
        m_window->setWindowController(nullptr);
        delete m_window.data();
    }
}

void ZEWindowController::setWindow(ZEWindow *window)
{
    if (m_window)
        m_window->setWindowController(nullptr);
    m_window = window;
    if (window)
        window->setWindowController(this);
}

void ZEWindowController::setLibrary(QObject *library)
{
    if (m_library == library)
        return;
    m_library = library;
    Q_EMIT libraryChanged();
}

void ZEWindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QMenu *qmAddMenuBeforeHelp(QMenuBar *bar, const QString &title, const QString &objectName)
{
    auto *menu = new QMenu(title, bar);
    menu->setObjectName(objectName);
    // Stays null without a help menu, and insertMenu() then appends at the end.
    QAction *before = nullptr;
    for (QAction *a : bar->actions())
        if (a->menu() && a->menu()->objectName() == QLatin1String("helpMenu"))
            before = a;
    bar->insertMenu(before, menu);
    return menu;
}
