/*
 * Adjusts stock Qt widgets through constructor settings and a few overridden events, and computes
 * where a pop-up window goes. The controls keep their own state, except that all menu buttons
 * share one process-wide continuity hook behind a mutex. ZEImageView leaves fitting and tinting to
 * the drawing helpers.
 */
#include "uikit/ZEControls.h"

#include "uikit/ZEDrawing.h"
#include "uikit/ZELocalization.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStandardItemModel>

#include <algorithm>
#include <mutex>

ZEButton::ZEButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

ZEMenu::ZEMenu(const QString &title, QWidget *parent)
    : QMenu(title, parent)
{
    // Waiting for the first opening lets items added after construction be translated too. Items
    // added after that opening are not translated here.
    connect(this, &QMenu::aboutToShow, this, [this] {
        if (!m_localized) {
            m_localized = true;
            ZELocalization::localize(static_cast<QMenu *>(this));
        }
    });
}

namespace
{

std::mutex &continuityLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(QWidget *, bool)> &continuityHook()
{
    static std::function<void(QWidget *, bool)> hook;
    return hook;
}

void allowContinuity(QWidget *window, bool allow)
{
    // The hook is copied under the lock and called outside it, so a hook that installs another one
    // does not deadlock on the mutex.
    std::function<void(QWidget *, bool)> hook;
    {
        std::lock_guard guard(continuityLock());
        hook = continuityHook();
    }
    if (hook)
        hook(window, allow);
}

} // namespace

ZEMenuButton::ZEMenuButton(QWidget *parent, bool continuity)
    : QToolButton(parent)
    , m_continuity(continuity)
{
    setPopupMode(QToolButton::InstantPopup);
}

void ZEMenuButton::setAllowContinuityHook(std::function<void(QWidget *, bool)> hook)
{
    std::lock_guard guard(continuityLock());
    continuityHook() = std::move(hook);
}

void ZEMenuButton::mousePressEvent(QMouseEvent *event)
{
    if (!isEnabled() || !menu()) {
        QToolButton::mousePressEvent(event);
        return;
    }
    allowContinuity(window(), m_continuity);
    setDown(true);
    // exec() returns only when the menu has closed, so the button stays down meanwhile and the
    // calls below mark the end. A button 24 high opens its menu at y 30.
    menu()->exec(mapToGlobal(QPoint(0, height() + 6)));
    setDown(false);
    if (m_continuity)
        allowContinuity(window(), false);
}

ZEPopUpButton::ZEPopUpButton(QWidget *parent)
    : QComboBox(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void ZEPopUpButton::updateSeparators()
{
    // Each replacement keeps the count and the other positions. Separators carry no "---" text, so
    // a repeated call leaves them alone.
    for (int i = count() - 1; i >= 0; --i) {
        if (itemText(i) == QLatin1String("---")) {
            removeItem(i);
            insertSeparator(i);
        }
    }
}

void ZEPopUpButton::showPopup()
{
    updateSeparators();
    QComboBox::showPopup();
}

ZETextView::ZETextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setProperty("tag", 0);
    document()->setDocumentMargin(2);
}

ZEImageView::ZEImageView(QWidget *parent)
    : QLabel(parent)
{
    setAcceptDrops(false);
}

void ZEImageView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void ZEImageView::setBackgroundStyle(BackgroundStyle style)
{
    m_style = style;
    update();
}

void ZEImageView::paintEvent(QPaintEvent *event)
{
    if (m_image.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Every style but normal is tinted. No name is passed, so the tint is made anew on each paint.
    const QImage shown = m_style == BackgroundStyle::normal ? m_image : qmImageWithColor(m_image, Qt::white);
    qmDrawProportional(painter, shown, QRectF(rect()), false);
}

void qmPlacePopup(QWidget *popup, QWidget *owner, const QRect &anchor, bool above)
{
    if (!popup)
        return;
    // The size must be settled first, since the placement above or to the left subtracts it.
    popup->adjustSize();
    const QSize size = popup->frameGeometry().size().expandedTo(popup->sizeHint());
    QScreen *screen = owner && owner->window() ? owner->window()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QPoint at;
    if (above) {
        // With the anchor's top at 100 and a pop-up 150 high, y is -50; on a screen starting at 0
        // it moves below the anchor.
        at = QPoint(anchor.left(), anchor.top() - size.height());
        if (screen && at.y() < screen->availableGeometry().top())
            at.setY(anchor.bottom() + 1);
    } else {
        at = QPoint(anchor.right() + 1, anchor.top());
        // QRect::right() is the last pixel inside, hence the + 1: at x 1801 a 200 wide pop-up ends
        // at 2001, past 1920, and goes left of the anchor.
        if (screen && at.x() + size.width() > screen->availableGeometry().right() + 1)
            at.setX(anchor.left() - size.width());
    }
    if (screen) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. A pop-up larger than the screen starts at its left or top edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    popup->move(at);
}
