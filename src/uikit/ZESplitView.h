#pragma once

#include <QPointer>
#include <QSplitter>
#include <QVariant>

class QAbstractButton;
class QmDefaults;

// A split of exactly two panes with size limits, a 1-point divider that is never hidden, and
// either pane kept at its size when the split is resized. Limits of 0 are "not set" and derive
// from the other pane's opposite limit (minLeft = size - maxRight, ...), never below 0.
// "Left" is the first pane, "Right" the second, also for a vertical split.
// With an autosave name the divider position is kept in the settings and restored.
// Thread: GUI thread only.
class ZESplitView : public QSplitter
{
    Q_OBJECT

public:
    explicit ZESplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);

    // Keys from screen descriptions: "mintop"/"minleft", "maxtop"/"maxleft", "minbottom"/
    // "minright", "maxbottom"/"maxright" (numbers), "fixBottom"/"fixRight" (flag); any letter case.
    // Answers false for other keys.
    bool setValueForKey(const QString &key, const QVariant &value);
    void setLimits(double minLeft, double maxLeft, double minRight, double maxRight);
    void setFixRight(bool fix);
    bool fixRight() const { return m_fixRight; }

    double minLeft() const;
    double maxLeft() const;
    double minRight() const;
    double maxRight() const;

    // Moves the divider as a drag would (clamped to the limits).
    void moveDivider(int position);
    int firstPaneSize() const;
    int secondPaneSize() const;

    // Saves the divider under "SplitView <name>" in the defaults (the application's when none are
    // given) whenever it moves, and restores it now.
    void setAutosaveName(const QString &name, QmDefaults *defaults = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;
    void showEvent(QShowEvent *event) override;
    virtual void updateSplitview();
    double splitSize() const;
    void applyLimits();
    void checkPaneCount(const char *where) const;

    bool m_inLayout = false;

private:
    double m_minLeft = 0, m_maxLeft = 0, m_minRight = 0, m_maxRight = 0;
    bool m_fixRight = false;
    void saveDivider();
    QString m_autosaveName;
    QPointer<QmDefaults> m_defaults;
};

// Adds collapsing the second pane and bringing it back where it was, with a toggle button and a
// group of controls (shown only while collapsed) kept in step.
class ZESplitViewCollapsable : public ZESplitView
{
    Q_OBJECT
    Q_PROPERTY(bool isCollapsed READ isCollapsed NOTIFY collapsedChanged)

public:
    explicit ZESplitViewCollapsable(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);

    bool isCollapsed() const { return m_collapsed; }
    double lastDividerPosition() const { return m_lastDividerPosition; }
    // Checkable button that shows the state and toggles it; not owned.
    void setToggleButton(QAbstractButton *button);
    // Shown only while collapsed; not owned.
    void setToggleGroupView(QWidget *view);

public Q_SLOTS:
    void doToggleCollapse();

Q_SIGNALS:
    void collapsedChanged(bool collapsed);

protected:
    void updateSplitview() override;

private:
    void updateCollapseState();
    QPointer<QAbstractButton> m_toggleButton;
    QPointer<QWidget> m_toggleGroupView;
    double m_lastDividerPosition = 0;
    bool m_collapsed = false;
};
