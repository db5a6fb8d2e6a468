#pragma once

#include <QColor>
#include <QWidget>

// A background view of the library window that paints a light or a dark colour. The window design
// that picks between the two by appearance does not exist on this platform, so the view paints the
// window background colour of its palette, which follows the desktop's light or dark theme; with
// `appliesBackgroundColor` false it paints nothing. `retainedBackgroundColor` is the colour last
// painted (transparent while nothing is).
//
// Thread: GUI thread.
class ZEDualAppearanceColorView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEDualAppearanceColorView(QWidget *parent = nullptr);

    QColor lightColor() const { return m_lightColor; }
    void setLightColor(const QColor &color);
    QColor darkColor() const { return m_darkColor; }
    void setDarkColor(const QColor &color);
    bool appliesBackgroundColor() const { return m_appliesBackgroundColor; }
    void setAppliesBackgroundColor(bool applies);

    QColor retainedBackgroundColor() const { return m_retained; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QColor resolvedColor() const;

    QColor m_lightColor = Qt::transparent;
    QColor m_darkColor = Qt::transparent;
    QColor m_retained = Qt::transparent;
    bool m_appliesBackgroundColor = true;
};
