#include "uikit/QmViewController.h"

#include "foundation/QmLogger.h"

#include <QEvent>
#include <QHideEvent>
#include <QShowEvent>

#include <mutex>

namespace
{

qint64 g_instanceCounter = 0;

std::mutex &sameObjectLock()
{
    static std::mutex lock;
    return lock;
}

std::function<bool(const QVariant &, const QVariant &)> &sameObjectTest()
{
    static std::function<bool(const QVariant &, const QVariant &)> test;
    return test;
}

} // namespace

QmViewControllerBase::QmViewControllerBase(QWidget *parent, QObject *library)
    : QWidget(parent)
    , m_library(library)
    , m_number(g_instanceCounter++)
{
}

QmViewControllerBase::~QmViewControllerBase()
{
    if (!m_ended && m_representedObject.isValid())
        qmLog().warning(QStringLiteral(
            "#qmvc %1 destroyed without endLifecycle - observers of the represented object were not removed")
                            .arg(instanceDescription()));
}

QString QmViewControllerBase::instanceDescription() const
{
    return QStringLiteral("%1.%2").arg(QString::fromLatin1(metaObject()->className())).arg(m_number);
}

QObject *QmViewControllerBase::library() const
{
    if (m_library)
        return m_library;
    if (m_referenceController) {
        if (auto *aware = dynamic_cast<ZELibraryAware *>(m_referenceController.data()))
            if (QObject *library = aware->library())
                return library;
    }
    return ZELibraryHooks::currentLibrary();
}

void QmViewControllerBase::setReferenceController(QObject *controller)
{
    m_referenceController = controller;
}

void QmViewControllerBase::setSameObjectTest(std::function<bool(const QVariant &, const QVariant &)> test)
{
    std::lock_guard guard(sameObjectLock());
    sameObjectTest() = std::move(test);
}

bool QmViewControllerBase::isSameObject(const QVariant &a, const QVariant &b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    std::function<bool(const QVariant &, const QVariant &)> test;
    {
        std::lock_guard guard(sameObjectLock());
        test = sameObjectTest();
    }
    if (test)
        return test(a, b);
    return a == b;
}

void QmViewControllerBase::setRepresentedObject(const QVariant &object)
{
    const QVariant old = m_representedObject;
    const bool same = isSameObject(old, object);
    if (!same && old.isValid())
        removeRepresentedObjectObservers();
    m_representedObject = object;
    if (!same && object.isValid())
        addRepresentedObjectObservers();
    if (!same)
        Q_EMIT representedObjectChanged(object);
}

void QmViewControllerBase::endLifecycle()
{
    if (m_ended)
        return;
    m_ended = true;
    setRepresentedObject(QVariant());
    m_library = nullptr;
}

bool QmViewControllerBase::event(QEvent *event)
{
    // deleteLater() arrives here while the object is still whole, so overrides still run.
    if (event->type() == QEvent::DeferredDelete)
        endLifecycle();
    return QWidget::event(event);
}

// --- QmViewController ----------------------------------------------------------------------------

QString qmViewStateText(QmViewState state)
{
    switch (state) {
    case QmViewState::initial:
        return QStringLiteral("initial");
    case QmViewState::loaded:
        return QStringLiteral("loaded");
    case QmViewState::visible:
        return QStringLiteral("visible");
    case QmViewState::hidden:
        return QStringLiteral("hidden");
    case QmViewState::invalidated:
        return QStringLiteral("invalidated");
    }
    return {};
}

bool qmViewStateFromRaw(int raw, QmViewState *state)
{
    if (raw < 0 || raw > 4)
        return false;
    if (state)
        *state = QmViewState(raw);
    return true;
}

QmViewController::QmViewController(QWidget *parent, QObject *library)
    : QmViewControllerBase(parent, library)
{
}

QmViewController::~QmViewController()
{
    if (m_state == QmViewState::visible)
        qmLog().warning(
            QStringLiteral("#qmvc %1 #deinit while still visible - subclass hooks cannot run any more")
                .arg(instanceDescription()));
}

void QmViewController::viewWillAppear()
{
    if (m_state != QmViewState::initial)
        return;
    m_state = QmViewState::loaded;
    setupViewController();
}

void QmViewController::viewDidAppear()
{
    switch (m_state) {
    case QmViewState::initial:
        qmLog().warning(QStringLiteral("#qmvc %1 viewDidAppear unexpected state=%2")
                            .arg(instanceDescription(), qmViewStateText(m_state)));
        return;
    case QmViewState::loaded:
    case QmViewState::hidden:
        m_state = QmViewState::visible;
        setupViewVisible();
        return;
    default:
        return;
    }
}

void QmViewController::viewWillDisappear()
{
    if (m_state != QmViewState::visible)
        return;
    cleanupViewVisible();
    m_state = QmViewState::hidden;
}

void QmViewController::invalidate()
{
    if (m_state == QmViewState::invalidated)
        return;
    if (m_state == QmViewState::visible)
        cleanupViewVisible();
    m_state = QmViewState::invalidated;
}

void QmViewController::endLifecycle()
{
    if (m_state == QmViewState::visible) {
        qmLog().warning(QStringLiteral("#qmvc %1 #deinit while still visible - calling cleanup")
                            .arg(instanceDescription()));
        cleanupViewVisible();
        m_state = QmViewState::hidden;
    }
    QmViewControllerBase::endLifecycle();
}

void QmViewController::showEvent(QShowEvent *event)
{
    QmViewControllerBase::showEvent(event);
    viewWillAppear();
    viewDidAppear();
}

void QmViewController::hideEvent(QHideEvent *event)
{
    viewWillDisappear();
    QmViewControllerBase::hideEvent(event);
}
