#include "viewer/info/DateTextField.h"

#include "uikit/ZEValueTransformer.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QKeyEvent>
#include <QVBoxLayout>

DateTextField::DateTextField(QWidget *parent)
    : ZETextField(parent)
{
    setValueTransformer(ZEValueTransformer::valueTransformerForName(QStringLiteral("ZEShortDateTransformer")));
    if (!valueTransformer())
        setValueTransformer(std::make_shared<ZEShortDateTransformer>());
    m_popover = new QFrame(this, Qt::Popup);
    m_popover->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(m_popover);
    layout->setContentsMargins(4, 4, 4, 4);
    m_calendar = new QCalendarWidget(m_popover);
    layout->addWidget(m_calendar);
    connect(m_calendar, &QCalendarWidget::clicked, this, &DateTextField::calendarPicked);
    connect(m_calendar, &QCalendarWidget::activated, this, &DateTextField::calendarPicked);
}

void DateTextField::showPopover()
{
    if (locked())
        return;
    Q_EMIT popoverWillShow();
    m_popover->adjustSize();
    m_popover->move(mapToGlobal(QPoint(width(), 0)));
    m_popover->show();
}

void DateTextField::closePopover()
{
    m_popover->hide();
}

void DateTextField::adjustDate(int days, int months, int years)
{
    if (locked())
        return;
    QDate base = ZEShortDateTransformer().reverseTransformedValue(text()).toDate();
    if (!base.isValid() && boundValue)
        base = boundValue().toLocalTime().date();
    if (!base.isValid())
        base = QDate::currentDate();
    const QDate stepped = base.addYears(years).addMonths(months).addDays(days);
    if (!stepped.isValid())
        return;
    const QString shown = ZEShortDateTransformer().transformedValue(stepped).toString();
    // Through the editor, so the change is the user's edit (undo, written when the edit ends).
    selectAll();
    insert(shown);
    selectAll();
}

void DateTextField::setToday()
{
    if (locked()) {
        closePopover();
        return;
    }
    if (setBoundValue)
        setBoundValue(QDateTime::currentDateTime());
    closePopover();
}

void DateTextField::mousePressEvent(QMouseEvent *event)
{
    if (!hasFocus() && !locked())
        showPopover();
    ZETextField::mousePressEvent(event);
}

void DateTextField::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int step = key == Qt::Key_Up ? 1 : -1;
        if (event->modifiers().testFlag(Qt::ControlModifier))
            adjustDate(0, 0, step);
        else if (event->modifiers().testFlag(Qt::AltModifier))
            adjustDate(0, step, 0);
        else
            adjustDate(step, 0, 0);
        event->accept();
        return;
    }
    if (locked() && !(event->modifiers() & Qt::ControlModifier) && !event->text().isEmpty()) {
        event->accept();
        return;
    }
    ZETextField::keyPressEvent(event);
}
