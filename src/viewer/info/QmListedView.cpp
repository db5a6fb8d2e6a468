#include "viewer/info/QmListedView.h"

#include "uikit/QmViewController.h"

#include <QScrollBar>
#include <QVBoxLayout>

QmListedView::QmListedView(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("listedView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    m_background = new QWidget;
    m_background->setObjectName(QStringLiteral("listedBackground"));
    m_layout = new QVBoxLayout(m_background);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_layout->addStretch(1);
    setWidget(m_background);
}

QmListedView::~QmListedView()
{
    removeAllViewControllers();
}

void QmListedView::removeAllViewControllers()
{
    for (const QPointer<QmViewControllerBase> &controller : std::as_const(m_controllers)) {
        if (!controller)
            continue;
        controller->setRepresentedObject({});
        m_layout->removeWidget(controller);
        controller->hide();
        controller->endLifecycle();
        controller->deleteLater();
    }
    m_controllers.clear();
}

void QmListedView::addViewControllers(const QList<QmViewControllerBase *> &controllers)
{
    for (QmViewControllerBase *controller : controllers) {
        m_controllers.append(controller);
        // Before the stretch that keeps short stacks at the top.
        m_layout->insertWidget(m_layout->count() - 1, controller);
        controller->show();
    }
}

void QmListedView::layoutStack()
{
    m_layout->activate();
    m_background->adjustSize();
    if (widgetResizable()) {
        // The scroll area sizes the background on its next layout; do it now so the range is known.
        const int h = std::max(viewport()->height(), m_background->sizeHint().height());
        m_background->resize(viewport()->width(), h);
    }
    verticalScrollBar()->setRange(0, std::max(0, m_background->height() - viewport()->height()));
}

void QmListedView::restoreScrollPosition(int x, int y)
{
    const int limit = std::max(0, stackHeight() - viewport()->height());
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(std::max(0, std::min(y, limit)));
}

QPoint QmListedView::visibleOrigin() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

int QmListedView::stackHeight() const
{
    int height = 0;
    for (const QPointer<QmViewControllerBase> &controller : m_controllers)
        if (controller && !controller->isHidden())
            height += controller->height() > 0 ? controller->height() : controller->sizeHint().height();
    return height;
}
