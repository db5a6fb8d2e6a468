#pragma once

#include "uikit/ZETextField.h"

#include <QDate>
#include <QDateTime>

#include <functional>

class QCalendarWidget;
class QFrame;

// The date field of the sidebar: a text field with the short date transformer, a calendar popup
// that a click on the field without focus opens (beside the field, on its screen), and keyboard stepping: Up and Down a day, with Alt a month, with Ctrl a year
// (months clamp: 31 January + 1 month is the last day of February). Stepping starts from the
// typed date, else the bound date, else today, and changes the text; the edit is written when it
// ends, as any edit. While the document is locked (isLocked), clicks, keys and setToday() do
// nothing. GUI thread only.
class DateTextField : public ZETextField
{
    Q_OBJECT

public:
    explicit DateTextField(QWidget *parent = nullptr);

    // Whether the bound document is locked; without a predicate the field is never locked.
    std::function<bool()> isLocked;
    // The bound date, for stepping from an empty field.
    std::function<QDateTime()> boundValue;
    // Writes a date (setToday()); without it setToday() does nothing.
    std::function<void(const QDateTime &)> setBoundValue;
    // What a click on the field without focus does; without it, showPopover(). Not called while locked.
    std::function<void()> clickHandler;

    QFrame *popover() const { return m_popover; }
    QCalendarWidget *calendar() const { return m_calendar; }
    void showPopover();
    void closePopover();
    void adjustDate(int days, int months, int years);
    // The bound value becomes now (the current time, not the start of the day).
    void setToday();

Q_SIGNALS:
    // The popup is about to show (the panel sets the calendar's date).
    void popoverWillShow();
    void calendarPicked(const QDate &date);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool locked() const { return isLocked && isLocked(); }

private:
    QFrame *m_popover;
    QCalendarWidget *m_calendar;
    bool m_focusedByClick = false;
};
