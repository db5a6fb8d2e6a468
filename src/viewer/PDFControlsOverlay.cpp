/*
 * Draws a floating control bar over a page view and keeps its marks in step with that view. Clicks
 * act on the view directly or change the state object, which hands layout and fit to the view and
 * emits changed(). On that signal refresh() copies the state into the buttons, starts a fade if
 * visibility changed, and places the bar again. Switching visibility off fades the bar to opacity
 * 0 and lets the mouse through instead of hiding the widget.
 */
#include "viewer/PDFControlsOverlay.h"

#include "model/DocumentSchema.h"
#include "uikit/ZELocalization.h"
#include "viewer/ZEPDFDetailViewController.h"
#include "viewer/ZEPDFView.h"

#include <QCursor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolButton>

namespace
{

// The bar's symbols, drawn here in white: icon themes name them differently or not at all, and
// their dark symbolic forms vanish on the dark bar.
QIcon barIcon(const QString &name)
{
    const qreal ratio = 2;
    // 40 by 40 device pixels at ratio 2, so all coordinates below are in a 20 by 20 square. A name
    // that matches no branch gives a fully transparent icon.
    QPixmap pixmap(QSize(20, 20) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto lens = [&] {
        p.drawEllipse(QPointF(8.5, 8.5), 6, 6);
        p.drawLine(QPointF(13, 13), QPointF(18, 18));
    };
    auto page = [&](const QRectF &r) { p.drawRoundedRect(r, 1.2, 1.2); };
    if (name == QLatin1String("zoomOut") || name == QLatin1String("zoomIn")) {
        lens();
        p.drawLine(QPointF(5.5, 8.5), QPointF(11.5, 8.5));
        if (name == QLatin1String("zoomIn"))
            p.drawLine(QPointF(8.5, 5.5), QPointF(8.5, 11.5));
    } else if (name == QLatin1String("actualSize")) {
        lens();
        p.drawLine(QPointF(7.5, 6.5), QPointF(9, 5.5));
        p.drawLine(QPointF(9, 5.5), QPointF(9, 11.5));
    } else if (name == QLatin1String("zoomToFit")) {
        p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
        p.drawLine(QPointF(6, 6), QPointF(14, 14));
        p.drawPolyline(QPolygonF({ QPointF(6, 9.5), QPointF(6, 6), QPointF(9.5, 6) }));
        p.drawPolyline(QPolygonF({ QPointF(14, 10.5), QPointF(14, 14), QPointF(10.5, 14) }));
    } else if (name == QLatin1String("singlePage")) {
        page(QRectF(5, 2.5, 10, 15));
    } else if (name == QLatin1String("singlePageContinuous")) {
        page(QRectF(5, 1.5, 10, 7.5));
        page(QRectF(5, 11, 10, 7.5));
    } else if (name == QLatin1String("twoPages")) {
        page(QRectF(1.5, 4, 7.5, 12));
        page(QRectF(11, 4, 7.5, 12));
    } else if (name == QLatin1String("twoPagesContinuous")) {
        for (double x : { 2.0, 11.0 })
            for (double y : { 2.0, 11.0 })
                page(QRectF(x, y, 7, 7));
    } else if (name == QLatin1String("pdfMenu")) {
        // One stroke draws the outline with its cut corner, returns to (12, 2) and then adds the
        // fold through (12, 6) to (16, 6).
        p.drawPolyline(QPolygonF({ QPointF(12, 2), QPointF(4, 2), QPointF(4, 18), QPointF(16, 18), QPointF(16, 6),
            QPointF(12, 2), QPointF(12, 6), QPointF(16, 6) }));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (double x : { 7.0, 10.0, 13.0 })
            p.drawEllipse(QPointF(x, 12.5), 1.1, 1.1);
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

PDFControlsState::PDFControlsState(ZEPDFView *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(2000);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { setVisible(false); });
}

void PDFControlsState::setVisible(bool visible)
{
    // Without a real change no signal goes out, so repeated pointer movements do not refresh the
    // bar each time.
    if (visible == m_visible)
        return;
    m_visible = visible;
    Q_EMIT changed();
}

void PDFControlsState::syncFromPDFView()
{
    if (!m_view)
        return;
    // The fields are plain and announce nothing themselves; the single changed() at the end makes
    // the bar take over all three at once. Without a shown document the state counts as unlocked.
    displayMode = m_view->displayMode();
    autoScales = m_view->autoScales();
    DocumentSchema *doc = m_view->viewController() ? m_view->viewController()->shownDocument() : nullptr;
    isLocked = doc && doc->qmIsLocked();
    Q_EMIT changed();
}

void PDFControlsState::applyToPDFView()
{
    if (m_view) {
        if (m_view->displayMode() != displayMode)
            m_view->setDisplayMode(displayMode);
        if (m_view->autoScales() != autoScales)
            m_view->setAutoScales(autoScales);
    }
    // Emitted even if nothing differed: a checkable button has already toggled itself on the
    // click. Clicking the active layout unchecks its button, and the refresh checks it again.
    Q_EMIT changed();
    restartHideTimer();
}

void PDFControlsState::restartHideTimer()
{
    m_hideTimer.start();
}

void PDFControlsState::hideNow()
{
    m_hideTimer.stop();
    setVisible(false);
}

void PDFControlsState::showPDFMenu()
{
    if (!m_view)
        return;
    // exec() below runs its own event loop, in which the timer would otherwise fire and hide the
    // bar under the open menu. It starts again once the menu is closed.
    m_hideTimer.stop();
    setVisible(true);
    const QPoint centre(m_view->viewport()->width() / 2, m_view->viewport()->height() / 2);
    const int page = m_view->pageAt(centre, true);
    // The page under the centre becomes current before the menu is built; a negative answer falls
    // back to page 0.
    m_view->setCurrentPageIndex(page >= 0 ? page : 0);
    QMenu *menu = m_view->pageMenu(true);
    menu->exec(QCursor::pos());
    delete menu;
    restartHideTimer();
}

PDFControlsOverlay::PDFControlsOverlay(QWidget *parent, ZEPDFView *view)
    : QWidget(parent)
    , m_state(view, this)
{
    setObjectName(QStringLiteral("pdfControls"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto divider = [&] {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::VLine);
        line->setFixedHeight(24);
        line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,77);"));
        row->addWidget(line);
        return line;
    };
    QToolButton *b = addButton(row, QStringLiteral("zoomOut"), QStringLiteral("pdfcontrols.zoomOut"));
    connect(b, &QToolButton::clicked, this, [this] {
        if (m_state.pdfView())
            m_state.pdfView()->zoomOut();
        m_state.restartHideTimer();
    });
    b = addButton(row, QStringLiteral("actualSize"), QStringLiteral("pdfcontrols.actualSize"));
    connect(b, &QToolButton::clicked, this, [this] {
        if (m_state.pdfView())
            m_state.pdfView()->setActualSize();
        // Actual size ends the fit. The flag is set by hand and refresh() called directly, because
        // this path does not go through applyToPDFView().
        m_state.autoScales = false;
        m_state.restartHideTimer();
        refresh();
    });
    b = addButton(row, QStringLiteral("zoomIn"), QStringLiteral("pdfcontrols.zoomIn"));
    connect(b, &QToolButton::clicked, this, [this] {
        if (m_state.pdfView())
            m_state.pdfView()->zoomIn();
        m_state.restartHideTimer();
    });
    divider();
    b = addButton(row, QStringLiteral("zoomToFit"), QStringLiteral("pdfcontrols.zoomToFit"));
    b->setCheckable(true);
    connect(b, &QToolButton::clicked, this, [this] {
        // The state is toggled, not read from the button; the refresh that follows sets the
        // button's mark from it.
        m_state.autoScales = !m_state.autoScales;
        m_state.applyToPDFView();
    });
    divider();
    auto *modes = new QHBoxLayout;
    modes->setSpacing(6);
    // The position in this list is the displayMode value, 0 to 3, and refresh() uses the same
    // order. Each name also serves as object name, symbol name and end of the tooltip key.
    const char *names[4] = { "singlePage", "singlePageContinuous", "twoPages", "twoPagesContinuous" };
    for (int mode = 0; mode < 4; ++mode) {
        QToolButton *m = addButton(
            modes, QString::fromLatin1(names[mode]), QStringLiteral("pdfcontrols.") + QString::fromLatin1(names[mode]));
        m->setCheckable(true);
        connect(m, &QToolButton::clicked, this, [this, mode] {
            // Must be read before applyToPDFView(), after which the view already has the new mode.
            // It is true only with a view present, so the later use of pdfView() needs no check of
            // its own.
            const bool changed = m_state.pdfView() && m_state.pdfView()->displayMode() != mode;
            m_state.displayMode = mode;
            m_state.applyToPDFView();
            if (changed)
                if (ZEPDFDetailViewController *d = m_state.pdfView()->viewController())
                    d->triggerRender();
        });
    }
    row->addLayout(modes);
    m_pageDivider = divider();
    b = addButton(row, QStringLiteral("pdfMenu"), QStringLiteral("pdfcontrols.pdfMenu"));
    connect(b, &QToolButton::clicked, this, [this] { m_state.showPDFMenu(); });

    auto *shadow = new QGraphicsDropShadowEffect(this);
    m_effect = new QGraphicsOpacityEffect(this);
    // Starts at 0 to match m_shownState being false; the first setVisible(true) then fades in.
    m_effect->setOpacity(0);
    setGraphicsEffect(m_effect);
    delete shadow;
    m_fade = new QPropertyAnimation(m_effect, "opacity", this);
    m_fade->setDuration(250);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_state, &PDFControlsState::changed, this, &PDFControlsOverlay::refresh);
    // Comes last because refresh() uses the buttons, the divider, the effect and the animation,
    // which must all exist by then.
    refresh();
    place();
}

QToolButton *PDFControlsOverlay::addButton(QHBoxLayout *row, const QString &name, const QString &help)
{
    auto *b = new QToolButton(this);
    // button() finds the button by this name, so it has to be unique within the bar.
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(barIcon(name));
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(32, 32);
    b->setToolTip(qmLocalized(help));
    b->setStyleSheet(QStringLiteral("QToolButton { color: white; border-radius: 6px; } QToolButton:checked { background: rgba(255,255,255,51); }"));
    row->addWidget(b);
    return b;
}

QToolButton *PDFControlsOverlay::button(const QString &name) const
{
    // Null for an unknown name. refresh() uses the result unchecked, so the names it asks for must
    // all have been added in the constructor.
    return findChild<QToolButton *>(name);
}

double PDFControlsOverlay::opacity() const
{
    return m_effect->opacity();
}

void PDFControlsOverlay::refresh()
{
    button(QStringLiteral("zoomToFit"))->setChecked(m_state.autoScales);
    const char *names[4] = { "singlePage", "singlePageContinuous", "twoPages", "twoPagesContinuous" };
    for (int mode = 0; mode < 4; ++mode)
        button(QString::fromLatin1(names[mode]))->setChecked(m_state.displayMode == mode);
    m_pageDivider->setVisible(!m_state.isLocked);
    button(QStringLiteral("pdfMenu"))->setVisible(!m_state.isLocked);
    // Clicks go to the page view as soon as the state says hidden, even while the bar is still
    // fading out.
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_state.isVisible());
    if (m_shownState != m_state.isVisible()) {
        m_shownState = m_state.isVisible();
        m_fade->stop();
        // Starts from the current opacity, so a reversal does not jump: hidden while at 0.4 on the
        // way in, the bar fades from 0.4 to 0.
        m_fade->setStartValue(m_effect->opacity());
        m_fade->setEndValue(m_shownState ? 1.0 : 0.0);
        m_fade->start();
    }
    // Hiding or showing the menu button and its divider changes the width, so the bar is measured
    // and centred anew.
    adjustSize();
    place();
}

void PDFControlsOverlay::place()
{
    if (!parentWidget())
        return;
    // A pane narrower than the bar gets the bar in smaller steps, so its ends stay in sight.
    auto *row = qobject_cast<QHBoxLayout *>(layout());
    const bool compact = parentWidget()->width() < 470;
    // The current spacing tells which form the bar has: 2 is compact, 12 is wide. Sizes are
    // therefore touched only when the parent's width crosses 470, for example from 470 to 469, and
    // not on every resize.
    if (row && compact != (row->spacing() < 12)) {
        row->setSpacing(compact ? 2 : 12);
        row->setContentsMargins(compact ? 6 : 14, compact ? 4 : 10, compact ? 6 : 14, compact ? 4 : 10);
        for (QToolButton *b : findChildren<QToolButton *>())
            b->setFixedSize(compact ? QSize(24, 24) : QSize(32, 32));
        // The layout buttons sit in a nested row with its own spacing, which has to shrink along.
        for (QHBoxLayout *inner : row->findChildren<QHBoxLayout *>())
            inner->setSpacing(compact ? 2 : 6);
    }
    adjustSize();
    const QWidget *p = parentWidget();
    // In a parent of 600 by 400, a bar of 420 by 52 goes to x = (600 - 420) / 2 = 90 and y = 400 -
    // 24 - 52 = 324.
    move((p->width() - width()) / 2, p->height() - 24 - height());
    raise();
}

void PDFControlsOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, QColor(0, 0, 0, 153));
}
