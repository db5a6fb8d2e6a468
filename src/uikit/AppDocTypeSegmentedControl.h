#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include <optional>

// One segment of a self-drawn segmented control: a shape drawn in the segment's colour (white
// when selected), a colour, and a tooltip.
struct CustomSegmentedControlSegment {
    QString title; // tooltip
    QPainterPath image; // drawn centred, in a 14-point box
    QColor color;
};

// The three directions of a document.
enum class DoctypeSegment { debit = 0, credit = 1, document = 2 };
std::optional<DoctypeSegment> qmDoctypeSegmentFromRaw(int raw);
QList<DoctypeSegment> qmAllDoctypeSegments();
CustomSegmentedControlSegment qmDoctypeSegmentLook(DoctypeSegment segment);

// A row of equal cells in a rounded frame with dividers; the selected cell is filled with its
// colour, hovered and pressed cells show lighter fills. Clicking a segment (also releasing the
// mouse outside after pressing it) emits segmentSelected(); the control never changes its
// selection itself: the owner sets it. GUI thread only.
class AppDocTypeSegmentedControl : public QWidget
{
    Q_OBJECT

public:
    explicit AppDocTypeSegmentedControl(QWidget *parent = nullptr);

    void setSegments(const QList<CustomSegmentedControlSegment> &segments);
    const QList<CustomSegmentedControlSegment> &segments() const { return m_segments; }
    void setSelectedSegment(int index);
    int selectedSegment() const { return m_selected; }
    int hoveredSegment() const { return m_hovered; }
    int pressedSegment() const { return m_pressed; }

    // The fill of a cell: pressed wins over hovered, hovered over plain.
    QColor backgroundColorForSegment(int index) const;
    QColor foregroundColorForSegment(int index) const;
    int dividerCount() const { return std::max<int>(0, int(m_segments.size()) - 1); }
    int segmentAt(const QPoint &pos) const;
    QSize sizeHint() const override;

    // The control with the three document directions.
    static AppDocTypeSegmentedControl *makeDoctypeControl(QWidget *parent = nullptr);

Q_SIGNALS:
    void segmentSelected(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    QRectF cellRect(int index) const;
    QList<CustomSegmentedControlSegment> m_segments;
    int m_selected = -1;
    int m_hovered = -1;
    int m_pressed = -1;
};
