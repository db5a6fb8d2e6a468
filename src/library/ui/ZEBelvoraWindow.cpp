#include "library/ui/ZEBelvoraWindow.h"

#include "foundation/QmLogger.h"
#include "library/PasteboardHelper.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEActionRouter.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "uikit/QmView.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSettings>
#include <QTimer>

ZEBelvoraWindow::ZEBelvoraWindow(QWidget *parent)
    : ZEWindow(parent)
{
    setObjectName(QStringLiteral("libraryWindow"));
    setAcceptDrops(true);
}

ZEBelvoraWindow::~ZEBelvoraWindow()
{
    qmLog().debug(QStringLiteral("#deinit ZEBelvoraWindow"));
}

ZEBelvoraLibrary *ZEBelvoraWindow::libraryDocument() const
{
    auto *controller = qobject_cast<ZEBelvoraWindowController *>(windowController());
    ZEBelvoraLibrary *library = controller ? controller->libraryDocument().get() : nullptr;
    if (!library)
        qmLog().warning(QStringLiteral("No window controller found for %1").arg(objectName()));
    return library;
}

void ZEBelvoraWindow::addSupplementalTarget(QObject *target)
{
    if (!target || supplementalTargets().contains(target))
        return;
    m_supplementalTargets.append(target);
}

void ZEBelvoraWindow::removeSupplementalTarget(QObject *target)
{
    m_supplementalTargets.removeIf(
        [target](const QPointer<QObject> &entry) { return !entry || entry == target; });
}

QList<QObject *> ZEBelvoraWindow::supplementalTargets() const
{
    QList<QObject *> targets;
    for (const auto &entry : m_supplementalTargets) {
        if (entry)
            targets.append(entry);
    }
    return targets;
}

QObject *ZEBelvoraWindow::supplementalTargetForAction(const QByteArray &action) const
{
    for (QObject *target : supplementalTargets()) {
        auto *widget = qobject_cast<QWidget *>(target);
        // A screen that is not in this window (or not shown) takes nothing.
        if (widget && (widget->window() != this || !widget->isVisible()))
            continue;
        if (ZEActionRouter::respondsTo(target, action))
            return target;
    }
    return nullptr;
}

void ZEBelvoraWindow::setLibraryTitle(const QString &title)
{
    m_title = title;
    doUpdateWindowTitle(nullptr);
}

void ZEBelvoraWindow::doUpdateWindowTitle(QObject *sender)
{
    if (sender) {
        QPointer<ZEBelvoraWindow> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->doUpdateWindowTitle(nullptr);
        });
        return;
    }
    const bool visible = QSettings().value(QStringLiteral("showWindowTitle"), true).toBool();
    setWindowTitle(visible ? m_title : QString());
}

void ZEBelvoraWindow::closeEvent(QCloseEvent *event)
{
    commitEditing();
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    tearDown();
    ZEWindow::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT windowDidClose();
}

void ZEBelvoraWindow::tearDown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    setAcceptDrops(false);
    m_supplementalTargets.clear();
    if (m_mainView) {
        if (QWidget *content = m_mainView->setViewController(nullptr))
            content->deleteLater();
    }
}

bool ZEBelvoraWindow::acceptsDrag(const QMimeData *data) const
{
    if (PasteboardHelper::shared()->containsSupportedType(data))
        return true;
    qmLog().info(QStringLiteral("Unsupported pasteboard types: %1")
                     .arg(data ? data->formats().join(QStringLiteral(", ")) : QString()));
    return false;
}

void ZEBelvoraWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsDrag(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZEBelvoraWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (PasteboardHelper::shared()->containsSupportedType(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZEBelvoraWindow::dropEvent(QDropEvent *event)
{
    const bool taken = PasteboardHelper::shared()->read(event->mimeData(), libraryDocument(), QString());
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}
