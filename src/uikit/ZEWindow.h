#pragma once

#include "uikit/ZELibraryHooks.h"

#include <QMainWindow>
#include <QPointer>
#include <QVariant>

class QMenu;
class QMenuBar;
class ZEWindowController;

// A new menu of the bar, before its help menu (object name "helpMenu") where there is one.
QMenu *qmAddMenuBeforeHelp(QMenuBar *bar, const QString &title, const QString &objectName);

// The application's base window. It finds its library through its controller (never another
// than the open one), translates its title, menus and toolbars when first shown, and commits
// the edit in progress before it closes, so typed text is never lost.
// Thread: GUI thread; close() may be requested from another thread (it then runs on the GUI
// thread and the caller waits).
class ZEWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit ZEWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant &object) { m_representedObject = object; }

    // Non-owning; the controller owns the window.
    ZEWindowController *windowController() const { return m_controller; }
    void setWindowController(ZEWindowController *controller);

    // The controller's library when it is the open one; otherwise (logged) the open library.
    QObject *library() const;

    // Stores the value of the focused field (its editingFinished runs), then closes.
    bool close();
    // Makes the focused editor give up its edit, so its value is stored (qmCommitEditing). GUI
    // thread, or waits for it unless it is busy waiting itself (see qmRunOnMainThreadAndWaitUnlessBlocked).
    void commitEditing();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QVariant m_representedObject;
    QPointer<ZEWindowController> m_controller;
    bool m_localized = false;
};

// Owns one window and knows the library it was opened for (weakly).
class ZEWindowController : public QObject, public ZELibraryAware
{
    Q_OBJECT

public:
    explicit ZEWindowController(
        ZEWindow *window = nullptr, QObject *library = nullptr, QObject *parent = nullptr);
    ~ZEWindowController() override;

    ZEWindow *window() const { return m_window; }
    void setWindow(ZEWindow *window);

    QObject *library() const override { return m_library; }
    void setLibrary(QObject *library);

    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant &object) { m_representedObject = object; }

    void showWindow();

Q_SIGNALS:
    void libraryChanged();

private:
    QPointer<ZEWindow> m_window;
    QPointer<QObject> m_library;
    QVariant m_representedObject;
};
