#pragma once

#include "uikit/ZELibraryHooks.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

// Base of every screen controller. The controller is its own view (a QWidget), knows its library,
// and holds a represented object whose replacement adds and removes observers in one place.
//
// Lifetime: C++ runs no override from a base destructor, so the hooks of a subclass run on
// destruction only when the controller goes through deleteLater() (the usual way: the hooks run
// while the object is still whole) or when the subclass calls endLifecycle() first thing in its own
// destructor. Otherwise the base destructor can only log.
//
// Thread: GUI thread only. The instance counter is therefore unlocked.
class QmViewControllerBase : public QWidget, public ZELibraryAware
{
    Q_OBJECT

public:
    // A controller made for a given library keeps it weakly; without one it asks its reference
    // controller, then the process-wide open library.
    explicit QmViewControllerBase(QWidget *parent = nullptr, QObject *library = nullptr);
    ~QmViewControllerBase() override;

    // The instance's name in log lines: class name, "." and the creation number (0 for the
    // first controller of the process).
    QString instanceDescription() const;

    QObject *library() const override;
    // Another object (usually the owning controller) whose library this one uses when it has none.
    // Must be a QObject that implements ZELibraryAware; held weakly, so it may go first.
    void setReferenceController(QObject *controller);
    QObject *referenceController() const { return m_referenceController; }

    QVariant representedObject() const { return m_representedObject; }
    // Replaces the represented object; observers are moved only when the new object is not the
    // same object as the old one (see setSameObjectTest). The remove hook still sees the old value,
    // the add hook already the new one; neither runs for an empty value.
    void setRepresentedObject(const QVariant &object);

    // The identity test for represented objects: by default equal QVariants; qmInstallUikit()
    // installs qmIsSameObject(), so two fetches of one record from different contexts are the same.
    static void setSameObjectTest(std::function<bool(const QVariant &, const QVariant &)> test);
    static bool isSameObject(const QVariant &a, const QVariant &b);

    // Runs what destruction would: the lifecycle end of subclasses and the removal of observers.
    // Idempotent. Subclasses that delete directly call it at the start of their destructor.
    virtual void endLifecycle();

Q_SIGNALS:
    void representedObjectChanged(const QVariant &object);

protected:
    virtual void addRepresentedObjectObservers() { }
    virtual void removeRepresentedObjectObservers() { }
    bool event(QEvent *event) override;

private:
    QPointer<QObject> m_library;
    QPointer<QObject> m_referenceController;
    QVariant m_representedObject;
    qint64 m_number = 0;
    bool m_ended = false;
};

enum class QmViewState { initial = 0, loaded = 1, visible = 2, hidden = 3, invalidated = 4 };
QString qmViewStateText(QmViewState state);
// The state of a raw value; false for values outside 0 to 4.
bool qmViewStateFromRaw(int raw, QmViewState *state);

// A controller with a lifecycle: set up once, start live work each time it becomes visible,
// stop it each time it stops being visible, whatever order the show and hide events come in.
// Show events call viewWillAppear() then viewDidAppear(); hide events call viewWillDisappear().
//
// initial --willAppear--> loaded + setupViewController
// loaded/hidden --didAppear--> visible + setupViewVisible
// visible --willDisappear / invalidate--> cleanupViewVisible + hidden / invalidated
// After invalidate() no hook runs again.
class QmViewController : public QmViewControllerBase
{
    Q_OBJECT

public:
    explicit QmViewController(QWidget *parent = nullptr, QObject *library = nullptr);
    ~QmViewController() override;

    QmViewState viewState() const { return m_state; }

    // The appearance calls; subclasses that override them call these versions.
    virtual void viewWillAppear();
    virtual void viewDidAppear();
    virtual void viewWillDisappear();
    // Ends the controller's life: stops live work when visible; no hook runs afterwards.
    void invalidate();

    void endLifecycle() override;

protected:
    virtual void setupViewController() { }
    virtual void setupViewVisible() { }
    virtual void cleanupViewVisible() { }

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QmViewState m_state = QmViewState::initial;
};
