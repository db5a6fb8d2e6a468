#pragma once

#include "uikit/ZEWindow.h"

#include "uikit/QmView.h"
#include <QByteArray>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QToolBar>

#include <functional>

class QmView;
class QMimeData;
class ZEBelvoraLibrary;

// The main window of an open library. Besides a plain window it takes dropped documents for
// import (through PasteboardHelper::shared()), offers the action targets that the screens inside it
// register (supplemental targets, asked by the action router after the focus chain), shows or
// hides its title by the setting "showWindowTitle", and tears down when it closes: pending edit
// committed, drops refused, targets dropped, main content detached.
//
// Closing asks `shouldClose` first (the library controller saves there): false keeps the window
// open. The window controller owns the window.
//
// Thread: GUI thread.
class ZEBelvoraWindow : public ZEWindow
{
    Q_OBJECT
public:
    explicit ZEBelvoraWindow(QWidget *parent = nullptr);
    ~ZEBelvoraWindow() override;

    // The library of the window's controller; null (logged) without one.
    ZEBelvoraLibrary *libraryDocument() const;

    QmView *mainView() const { return m_mainView; }
    void setMainView(QmView *view) { m_mainView = view; }

    // Screens shown inside the window (held weakly; a target that goes away drops out).
    void addSupplementalTarget(QObject *target);
    void removeSupplementalTarget(QObject *target);
    QList<QObject *> supplementalTargets() const;
    // The first target that takes the action and is shown in this window; null when none.
    QObject *supplementalTargetForAction(const QByteArray &action) const;

    // The title as the window would show it; shown only while "showWindowTitle" is not false.
    void setLibraryTitle(const QString &title);
    QString libraryTitle() const { return m_title; }
    // Applies "showWindowTitle" now (no sender) or in the next turn of the event loop.
    Q_INVOKABLE void doUpdateWindowTitle(QObject *sender);

    // Decides whether a close may go on; none: always.
    std::function<bool()> shouldClose;

    bool allowContinuity() const { return false; } // no continuity camera on this platform

Q_SIGNALS:
    // The window has closed (after shouldClose agreed and the window tore down).
    void windowDidClose();

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void tearDown();
    bool acceptsDrag(const QMimeData *data) const;

    QPointer<QmView> m_mainView;
    QList<QPointer<QObject>> m_supplementalTargets;
    QString m_title;
    bool m_tornDown = false;
};
