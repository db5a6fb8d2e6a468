#pragma once

#include "viewer/ZEFoundElement.h"

#include <QAbstractButton>
#include <QPointer>

class ZEPDFDetailViewController;

// The overlay of one found value: a child of the page view's viewport, placed over the value's
// rectangle on its page. It tells the detail view when the pointer enters or leaves it and when it
// is clicked; a secondary click shows the page view's context menu. GUI thread.
class ZEPDFButton : public QAbstractButton
{
    Q_OBJECT
public:
    ZEPDFButton(QWidget *parent, ZEPDFDetailViewController *delegate, ZEFoundElementPtr element);

    ZEPDFDetailViewController *delegate() const;
    const ZEFoundElementPtr &representedObject() const { return m_element; }
    // Where the button belongs: a page and a rectangle of its displayed box (points, origin top-left).
    int page = -1;
    QRectF pageRect;
    bool highlighted = false;
    QColor retainedBorderColor; // invalid: no border
    QColor retainedBackgroundColor;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QPointer<QObject> m_delegate;
    ZEFoundElementPtr m_element;
};
