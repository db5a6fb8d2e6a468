#pragma once

#include "assets/create/StateCreate.h"

#include <QWidget>

class QLabel;
class QPropertyAnimation;

// The strength meter of the create dialog: an 8-pixel bar filled to the strength in the band's
// colour (a change animates over 0.3 s) and under it the band's label, or an error text in red.
// GUI thread.
class QmPasswordStrengthMeter : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double fill READ fill WRITE setFill)
public:
    explicit QmPasswordStrengthMeter(QWidget *parent = nullptr);

    // strength in hundredths; errorText replaces the label when not empty.
    void setStrength(int hundredths, const QString &errorText = QString());
    int strength() const { return m_strength; }
    QString text() const;
    double fill() const { return m_fill; }
    void setFill(double fill);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_strength = 0;
    double m_fill = 0;
    QLabel *m_label;
    QPropertyAnimation *m_animation;
};

// The band's colour of the meter.
QColor qmPasswordStrengthColor(QmPasswordStrengthBand band);
