#include "library/ui/QmPasswordStrengthMeter.h"

#include "uikit/ZELocalization.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace
{
constexpr int kBarHeight = 8;
}

QColor qmPasswordStrengthColor(QmPasswordStrengthBand band)
{
    switch (band) {
    case QmPasswordStrengthBand::weak:
        return QColor(0xd7, 0x26, 0x1e);
    case QmPasswordStrengthBand::fair:
        return QColor(0xf0, 0x8a, 0x00);
    case QmPasswordStrengthBand::good:
        return QColor(0xe0, 0xb8, 0x00);
    case QmPasswordStrengthBand::strong:
        break;
    }
    return QColor(0x2e, 0x9d, 0x3a);
}

QmPasswordStrengthMeter::QmPasswordStrengthMeter(QWidget *parent)
    : QWidget(parent), m_label(new QLabel(this)), m_animation(new QPropertyAnimation(this, "fill", this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kBarHeight + 4, 0, 0);
    QFont small = m_label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_label->setFont(small);
    layout->addWidget(m_label);
    m_animation->setDuration(300);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    setStrength(0);
}

void QmPasswordStrengthMeter::setStrength(int hundredths, const QString &errorText)
{
    const QmPasswordStrengthBand band = qmPasswordStrengthBand(hundredths);
    const QColor colour = errorText.isEmpty() ? qmPasswordStrengthColor(band) : QColor(0xd7, 0x26, 0x1e);
    m_label->setText(errorText.isEmpty() ? qmLocalized(qmPasswordStrengthLabelKey(band)) : errorText);
    m_label->setStyleSheet(QStringLiteral("color: %1").arg(colour.name()));
    if (hundredths != m_strength || m_animation->state() == QAbstractAnimation::Stopped) {
        m_strength = hundredths;
        m_animation->stop();
        m_animation->setStartValue(m_fill);
        m_animation->setEndValue(hundredths / 100.0);
        m_animation->start();
    }
    update();
}

QString QmPasswordStrengthMeter::text() const { return m_label->text(); }

void QmPasswordStrengthMeter::setFill(double fill)
{
    m_fill = fill;
    update();
}

void QmPasswordStrengthMeter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), kBarHeight);
    QColor grey(Qt::gray);
    grey.setAlphaF(0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(grey);
    p.drawRoundedRect(track, 4, 4);
    p.setBrush(qmPasswordStrengthColor(qmPasswordStrengthBand(m_strength)));
    p.drawRoundedRect(QRectF(0, 0, width() * std::clamp(m_fill, 0.0, 1.0), kBarHeight), 4, 4);
}
