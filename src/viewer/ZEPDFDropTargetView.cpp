#include "viewer/ZEPDFDropTargetView.h"

#include "foundation/QmLogger.h"
#include "library/PasteboardHelper.h"
#include "model/DocumentSchema.h"
#include "uikit/ZELocalization.h"
#include "viewer/ZEPDFDetailViewController.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace {

std::function<void()> &beepHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

ZEPDFDropTargetView::ZEPDFDropTargetView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dropImage"));
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->addStretch();
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon);
    m_text = new QLabel(this);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    QFont f = m_text->font();
    f.setPointSize(24);
    m_text->setFont(f);
    m_text->setStyleSheet(QStringLiteral("color: rgb(127,127,127);"));
    column->addWidget(m_text);
    column->addStretch();
    refresh();
}

ZEPDFDropTargetView::~ZEPDFDropTargetView()
{
    qmLog().debug(QStringLiteral("#deinit ZEPDFDropTargetView"));
}

void ZEPDFDropTargetView::setBeepHandler(std::function<void()> handler)
{
    beepHandler() = std::move(handler);
}

ZEPDFDetailViewController *ZEPDFDropTargetView::delegate() const
{
    return qobject_cast<ZEPDFDetailViewController *>(m_delegate.data());
}

void ZEPDFDropTargetView::setDelegate(ZEPDFDetailViewController *delegate)
{
    m_delegate = delegate;
    refresh();
}

bool ZEPDFDropTargetView::isLocked() const
{
    ZEPDFDetailViewController *d = delegate();
    DocumentSchema *doc = d ? d->shownDocument() : nullptr;
    return doc && doc->qmIsLocked();
}

void ZEPDFDropTargetView::refresh()
{
    m_showsLock = isLocked();
    const QIcon icon = m_showsLock ? QIcon::fromTheme(QStringLiteral("object-locked"), style()->standardIcon(QStyle::SP_MessageBoxWarning))
                                   : QIcon::fromTheme(QStringLiteral("document-import"), style()->standardIcon(QStyle::SP_FileIcon));
    const int side = m_showsLock ? 80 : 100;
    m_icon->setPixmap(icon.pixmap(side, side, QIcon::Disabled));
    m_text->setText(m_showsLock ? QString() : qmLocalized(QStringLiteral("Drop missing document here")));
}

void ZEPDFDropTargetView::dragEnterEvent(QDragEnterEvent *event)
{
    if (isLocked()) {
        if (!m_didShowLockedFeedback) {
            m_didShowLockedFeedback = true;
            if (beepHandler())
                beepHandler()();
            else
                QApplication::beep();
            qmLog().info(QStringLiteral("Drop rejected: document is locked for revision safety"));
        }
        // Accepting the enter keeps the moves coming here, each of them refused.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        return;
    }
    m_didShowLockedFeedback = false;
    if (PasteboardHelper::shared()->containsSupportedType(event->mimeData())) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZEPDFDropTargetView::dragMoveEvent(QDragMoveEvent *event)
{
    if (isLocked()) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    if (PasteboardHelper::shared()->containsSupportedType(event->mimeData())) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZEPDFDropTargetView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_didShowLockedFeedback = false;
    QWidget::dragLeaveEvent(event);
}

void ZEPDFDropTargetView::dropEvent(QDropEvent *event)
{
    ZEPDFDetailViewController *d = delegate();
    const bool taken = d && !isLocked() && d->performDrop(event->mimeData());
    if (taken) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}
