#include "uikit/QmView.h"

#include "uikit/ZELocalization.h"

#include <algorithm>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

QmView::QmView(QWidget *parent)
    : QWidget(parent)
{
}

void QmView::setMenuDelegate(ZEMenuDelegate *delegate)
{
    m_menuDelegate = delegate;
    auto *object = dynamic_cast<QObject *>(delegate);
    m_menuDelegateGuard = object;
    m_menuDelegateIsObject = object != nullptr;
}

ZEMenuDelegate *QmView::menuDelegate() const
{
    if (m_menuDelegateIsObject && !m_menuDelegateGuard)
        return nullptr;
    return m_menuDelegate;
}

void QmView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
}

void QmView::setBackgroundColor(std::optional<QColor> color)
{
    m_backgroundColor = std::move(color);
    update();
}

void QmView::setAlphaValue(double alpha)
{
    m_alpha = qBound(0.0, alpha, 1.0);
    update();
}

std::optional<QColor> QmView::colorFromHexString(const QString &input, double alpha)
{
    QString text = input.trimmed();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    if (text.size() == 3) {
        QString doubled;
        for (QChar c : text)
            doubled += QString(2, c);
        text = doubled;
    }
    if (text.size() != 6)
        return std::nullopt;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = text.mid(i * 2, 2).toInt(&ok, 16);
        const QChar a = text.at(i * 2), b = text.at(i * 2 + 1);
        if (!ok || !isxdigit(a.toLatin1()) || !isxdigit(b.toLatin1()))
            return std::nullopt;
    }
    return QColor::fromRgbF(
        float(rgb[0] / 255.0), float(rgb[1] / 255.0), float(rgb[2] / 255.0), float(alpha));
}

bool QmView::setValueForKey(const QString &key, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return false;
    const QString k = key.toLower();
    static const QStringList colourKeys = { QStringLiteral("color"), QStringLiteral("bgcolor"),
        QStringLiteral("background"), QStringLiteral("bg"), QStringLiteral("backgroundcolor") };
    if (colourKeys.contains(k)) {
        if (value.typeId() == QMetaType::QColor)
            m_backgroundColor = value.value<QColor>();
        else if (value.typeId() == QMetaType::QString)
            m_backgroundColor = colorFromHexString(value.toString(), m_alpha);
        update();
        return true;
    }
    if (k == QLatin1String("opaque") || k == QLatin1String("border"))
        return true;
    if (k == QLatin1String("alpha")) {
        bool ok = false;
        const double alpha = value.toDouble(&ok);
        if (ok && value.typeId() != QMetaType::QString)
            setAlphaValue(alpha);
        return true;
    }
    if (k == QLatin1String("corner") || k == QLatin1String("cornerradius")) {
        bool ok = false;
        const float radius = value.toFloat(&ok);
        if (ok && value.typeId() != QMetaType::QString)
            m_cornerRadius = double(radius);
        return true;
    }
    return false;
}

QWidget *QmView::setViewController(QWidget *controller)
{
    QWidget *old = m_hosted;
    if (old == controller)
        return nullptr;
    if (old) {
        old->hide();
        old->setParent(nullptr);
    }
    m_hosted = controller;
    if (controller) {
        controller->setParent(this);
        controller->setGeometry(rect());
        controller->show();
        // Keyboard focus moves into the hosted view, then on to what follows this view.
        setFocusProxy(controller);
    } else {
        setFocusProxy(nullptr);
    }
    updateGeometry();
    return old;
}

QSize QmView::sizeHint() const
{
    return m_hosted ? m_hosted->sizeHint() : QWidget::sizeHint();
}

QSize QmView::minimumSizeHint() const
{
    if (!m_hosted)
        return QWidget::minimumSizeHint();
    // A fixed minimum counts as much as the hint of the hosted view's layout.
    const QSize hint = m_hosted->minimumSizeHint();
    const QSize fixed = m_hosted->minimumSize();
    return { std::max(hint.width(), fixed.width()), std::max(hint.height(), fixed.height()) };
}

void QmView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_hosted)
        m_hosted->setGeometry(rect());
}

void QmView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_localized) {
        m_localized = true;
        ZELocalization::localize(this);
    }
}

void QmView::paintEvent(QPaintEvent *)
{
    if (!m_backgroundColor)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, m_cornerRadius > 0);
    painter.setOpacity(m_alpha);
    if (m_cornerRadius > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        painter.setClipPath(path);
    }
    painter.fillRect(rect(), *m_backgroundColor);
}

void QmView::contextMenuEvent(QContextMenuEvent *event)
{
    ZEMenuDelegate *delegate = menuDelegate();
    if (!delegate) {
        QWidget::contextMenuEvent(event);
        return;
    }
    const std::optional<QMenu *> answer = delegate->menuForView(this, event->pos());
    QMenu *menu = answer.value_or(nullptr);
    if (!menu) {
        event->accept();
        return;
    }
    delegate->updateMenuVisibility(menu);
    menu->exec(event->globalPos());
    if (ZEMenuDelegate *still = menuDelegate())
        still->didCloseMenu(menu);
    event->accept();
}
