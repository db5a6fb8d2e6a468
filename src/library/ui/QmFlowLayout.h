#pragma once

#include <QLayout>
#include <QList>

// A layout that places its items in lines from the leading edge, each at its natural size, and
// wraps onto the next line when one is full (the tax-rate chips of the create dialog). Its height
// follows its width. GUI thread.
class QmFlowLayout : public QLayout
{
public:
    explicit QmFlowLayout(QWidget *parent = nullptr, int spacing = 6);
    ~QmFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect &rect) override;

private:
    int place(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_spacing;
};
