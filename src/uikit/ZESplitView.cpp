/*
 * Divides its space between two panes, keeps the divider within limits and can store its position
 * under an autosave name. Moves by the user and resizes pass through applyLimits() and then the
 * virtual updateSplitview(), which the collapsable variant overrides to hold its second pane at
 * zero. Both work with the space left after the handle. m_inLayout is set around size changes made
 * by the code itself, so that nested calls don't adjust them again.
 */
#include "uikit/ZESplitView.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QTimer>

#include <cmath>

ZESplitView::ZESplitView(Qt::Orientation orientation, QWidget *parent)
    : QSplitter(orientation, parent)
{
    setHandleWidth(1);
    setChildrenCollapsible(false);
    // The limits come first, so that the saved state holds the corrected divider position and not
    // the one the mouse reached.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        applyLimits();
        saveDivider();
        updateSplitview();
    });
}

// Accepts the names in any letter case, with top and bottom as other words for left and right. An
// unknown key changes nothing and answers false.
bool ZESplitView::setValueForKey(const QString &key, const QVariant &value)
{
    const QString k = key.toLower();
    const double number = double(value.toFloat());
    if (k == QLatin1String("mintop") || k == QLatin1String("minleft"))
        m_minLeft = number;
    else if (k == QLatin1String("maxtop") || k == QLatin1String("maxleft"))
        m_maxLeft = number;
    else if (k == QLatin1String("minbottom") || k == QLatin1String("minright"))
        m_minRight = number;
    else if (k == QLatin1String("maxbottom") || k == QLatin1String("maxright"))
        m_maxRight = number;
    else if (k == QLatin1String("fixbottom") || k == QLatin1String("fixright"))
        setFixRight(value.toBool());
    else
        return false;
    applyLimits();
    return true;
}

void ZESplitView::setLimits(double minLeft, double maxLeft, double minRight, double maxRight)
{
    m_minLeft = minLeft;
    m_maxLeft = maxLeft;
    m_minRight = minRight;
    m_maxRight = maxRight;
    applyLimits();
}

// The pane with stretch factor 1 takes up the difference when the splitter is resized, the one
// with 0 keeps its size. With fewer than two panes only the flag is stored, and childEvent()
// applies it later.
void ZESplitView::setFixRight(bool fix)
{
    m_fixRight = fix;
    if (count() >= 2) {
        setStretchFactor(0, fix ? 1 : 0);
        setStretchFactor(1, fix ? 0 : 1);
    }
}

double ZESplitView::splitSize() const
{
    return orientation() == Qt::Horizontal ? width() : height();
}

double ZESplitView::minLeft() const
{
    return std::max(0.0, m_minLeft != 0 ? m_minLeft : splitSize() - m_maxRight);
}

// A stored 0 means that no limit is set; the value then follows from the other pane. In a splitter
// 500 wide with m_minRight 120 the first pane may reach 380, and with neither set the full 500.
double ZESplitView::maxLeft() const
{
    return std::max(0.0, m_maxLeft != 0 ? m_maxLeft : splitSize() - m_minRight);
}

double ZESplitView::minRight() const
{
    return std::max(0.0, m_minRight != 0 ? m_minRight : splitSize() - m_maxLeft);
}

double ZESplitView::maxRight() const
{
    return std::max(0.0, m_maxRight != 0 ? m_maxRight : splitSize() - m_minLeft);
}

int ZESplitView::firstPaneSize() const
{
    // value() answers 0 when there is no such pane.
    return sizes().value(0);
}

int ZESplitView::secondPaneSize() const
{
    return sizes().value(1);
}

void ZESplitView::checkPaneCount(const char *where) const
{
    if (count() != 2)
        qmLog().warning(QStringLiteral("We need exactly 2 subviews, not more not less\n\n\tExpr:  "
                                       "self.subviews.count == 2\n\tFunc:  %1 (%2 panes)")
                            .arg(QString::fromLatin1(where))
                            .arg(count()));
}

void ZESplitView::moveDivider(int position)
{
    // The minimum is applied last and so wins over a smaller maximum. At 500 wide with a handle of
    // 1, a minimum of 120 and a larger maximum, position 50 becomes 120 and leaves 379 for the
    // second pane.
    const double clamped = std::max(minLeft(), std::min(maxLeft(), double(position)));
    const int total = int(splitSize()) - handleWidth();
    const int first = std::min(total, int(std::ceil(clamped)));
    m_inLayout = true;
    setSizes({ first, std::max(0, total - first) });
    m_inLayout = false;
    saveDivider();
    updateSplitview();
}

void ZESplitView::saveDivider()
{
    if (m_autosaveName.isEmpty())
        return;
    QmDefaults *defaults = m_defaults ? m_defaults.data() : &QmDefaults::standard();
    // The splitter state is binary, so it is stored as Base64 text, which setAutosaveName()
    // decodes again.
    defaults->setValue(
        QStringLiteral("SplitView ") + m_autosaveName, QString::fromLatin1(saveState().toBase64()));
}

void ZESplitView::applyLimits()
{
    if (count() < 2 || m_inLayout)
        return;
    // Clamp the first pane, then the second, the second limits winning like a resize does.
    const int total = int(splitSize()) - handleWidth();
    if (total <= 0)
        return;
    QList<int> s = sizes();
    double first = s.value(0);
    first = std::max(minLeft(), std::min(maxLeft(), first));
    double second = total - first;
    second = std::max(minRight(), std::min(maxRight(), second));
    // The fixed side decides. With 499 to share, first pane limits of 100 to 300, second pane
    // limits of 250 to 400 and sizes of 320 and 179, a fixed right pane gives 249 and 250;
    // otherwise the result is 300 and 199.
    if (m_fixRight)
        first = total - second;
    else
        second = total - first;
    const QList<int> wanted
        = { std::max(0, int(std::ceil(first))), std::max(0, total - std::max(0, int(std::ceil(first)))) };
    if (wanted != s) {
        m_inLayout = true;
        setSizes(wanted);
        m_inLayout = false;
    }
}

void ZESplitView::updateSplitview()
{
    if (count() < 2)
        return;
    const int total = int(splitSize()) - handleWidth();
    if (total <= 0)
        return;
    QList<int> s = sizes();
    int first = m_fixRight ? std::max(0, total - s.value(1)) : std::min(s.value(0), total);
    const QList<int> wanted = { first, total - first };
    if (wanted != s && !m_inLayout) {
        m_inLayout = true;
        setSizes(wanted);
        m_inLayout = false;
    }
}

void ZESplitView::resizeEvent(QResizeEvent *event)
{
    // Read before the base class runs, because QSplitter shares out the new space itself and the
    // old size of the fixed pane would be lost.
    const QList<int> before = sizes();
    QSplitter::resizeEvent(event);
    if (count() >= 2 && !before.isEmpty()) {
        // Keep the fixed pane, give the difference to the other, then clamp.
        const int total = int(splitSize()) - handleWidth();
        if (total > 0) {
            // Growing from 500 to 600 with panes of 300 and 199 and a handle of 1 gives 400 and
            // 199 when the right pane is fixed, else 300 and 299.
            int first = m_fixRight ? total - before.value(1) : before.value(0);
            first = std::max(0, std::min(first, total));
            m_inLayout = true;
            setSizes({ first, total - first });
            m_inLayout = false;
        }
    }
    applyLimits();
    updateSplitview();
}

void ZESplitView::childEvent(QChildEvent *event)
{
    QSplitter::childEvent(event);
    if (event->added() && count() == 2)
        setFixRight(m_fixRight);
}

void ZESplitView::showEvent(QShowEvent *event)
{
    QSplitter::showEvent(event);
    checkPaneCount("showEvent");
}

// Restores the stored state at once, so the panes have to be in place before the call: QSplitter
// gives sizes only to panes it has. Without a defaults object the standard one is used, here and
// when saving.
void ZESplitView::setAutosaveName(const QString &name, QmDefaults *defaults)
{
    m_autosaveName = name;
    m_defaults = defaults;
    if (name.isEmpty())
        return;
    QmDefaults *store = defaults ? defaults : &QmDefaults::standard();
    const QByteArray state
        = QByteArray::fromBase64(store->stringValue(QStringLiteral("SplitView ") + name).toLatin1());
    if (!state.isEmpty()) {
        m_inLayout = true;
        restoreState(state);
        m_inLayout = false;
    }
}

// --- collapsable ---------------------------------------------------------------------------------

ZESplitViewCollapsable::ZESplitViewCollapsable(Qt::Orientation orientation, QWidget *parent)
    : ZESplitView(orientation, parent)
{
    // Connected after the base class's own handler and therefore run after it, so the collapse
    // state is judged by the corrected sizes.
    connect(this, &QSplitter::splitterMoved, this, [this] { updateCollapseState(); });
}

void ZESplitViewCollapsable::setToggleButton(QAbstractButton *button)
{
    m_toggleButton = button;
    if (button) {
        button->setCheckable(true);
        // clicked comes from the user only and not from setChecked(), so updateCollapseState() can
        // set the button without causing another toggle.
        connect(button, &QAbstractButton::clicked, this, [this] { doToggleCollapse(); });
    }
    updateCollapseState();
}

void ZESplitViewCollapsable::setToggleGroupView(QWidget *view)
{
    m_toggleGroupView = view;
    updateCollapseState();
}

void ZESplitViewCollapsable::updateSplitview()
{
    // While collapsed, the base class's adjustment is skipped and the second pane is pushed back
    // to zero, also after a resize.
    if (count() >= 1 && m_collapsed) {
        m_inLayout = true;
        setSizes({ int(splitSize()), 0 });
        m_inLayout = false;
        return;
    }
    ZESplitView::updateSplitview();
}

void ZESplitViewCollapsable::doToggleCollapse()
{
    if (count() < 2)
        return;
    const double bounds = splitSize();
    m_inLayout = true;
    if (m_collapsed) {
        // Opens at the remembered position, but leaves the second pane its minimum. With 500 wide,
        // a minimum of 150 and 320 remembered, the target is 350 and the divider returns to 320;
        // at 400 wide the target is 250, and that is used.
        const double target = bounds - minRight();
        if (m_lastDividerPosition < 1)
            m_lastDividerPosition = target;
        const int first = int(std::min(target, m_lastDividerPosition));
        m_collapsed = false;
        setSizes({ first, std::max(0, int(bounds) - handleWidth() - first) });
    } else {
        m_lastDividerPosition = firstPaneSize();
        // The constructor forbids collapsing, and QSplitter would hold the pane at its minimum
        // size instead of accepting 0.
        setCollapsible(1, true);
        setSizes({ int(bounds), 0 });
        m_collapsed = true;
    }
    m_inLayout = false;
    const bool now = m_collapsed;
    m_collapsed = !now; // let the state update notice the change and notify once
    updateCollapseState();
}

// Derives the state from the actual pane, hidden or of size zero, so dragging and toggling end in
// the same place and the signal is sent only on a change.
void ZESplitViewCollapsable::updateCollapseState()
{
    if (count() >= 2) {
        const bool collapsed = secondPaneSize() == 0 || widget(1)->isHidden();
        if (collapsed != m_collapsed) {
            m_collapsed = collapsed;
            Q_EMIT collapsedChanged(collapsed);
        }
    }
    // Runs without a change too, so a button or group view that was just set takes on the present
    // state.
    if (m_toggleButton)
        m_toggleButton->setChecked(m_collapsed);
    if (m_toggleGroupView)
        m_toggleGroupView->setVisible(m_collapsed);
}
