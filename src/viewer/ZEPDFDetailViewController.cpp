#include "viewer/ZEPDFDetailViewController.h"

#include "viewer/ZEPDFView.h"

ZEPDFDetailViewController::ZEPDFDetailViewController(QWidget *parent, QObject *library)
    : QmViewController(parent, library)
{
}

ZEPDFDetailViewController *ZEPDFView::viewController() const
{
    return qobject_cast<ZEPDFDetailViewController *>(m_viewController.data());
}

void ZEPDFView::setViewController(ZEPDFDetailViewController *controller)
{
    m_viewController = controller;
}
