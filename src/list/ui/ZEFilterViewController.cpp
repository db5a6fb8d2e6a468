/*
 * Keeps a row of tool buttons and their pop-up menus in step with a filter model, which holds each
 * button's items and chosen index. A menu click, selectFilter() and the notification all change
 * the model first, then refill menus from it, then hand the combined predicate to the change
 * handler. setRepresentedObject() swaps the model's content and skips the handler, so its caller
 * reads predicate() itself. The context passed there is kept as a raw pointer for later
 * notifications, so it has to stay alive until another call replaces it.
 */
#include "list/ui/ZEFilterViewController.h"

#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/ZELocalization.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

ZEFilterViewController::ZEFilterViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("filterBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(6);
    for (int b = 0; b < ZEFilterModel::ButtonCount; ++b) {
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("filter") + ZEFilterModel::buttonNameKey(ZEFilterModel::Button(b)));
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setCheckable(true);
        button->setAutoRaise(true);
        // The menu object stays for the button's whole life and is deleted with it; rebuildMenu()
        // only empties and refills it.
        button->setMenu(new QMenu(button));
        m_buttons[b] = button;
        layout->addWidget(button);
        updateTitle(ZEFilterModel::Button(b));
    }
    layout->addStretch(1);
    // The title carries the arrow; the style's own indicator would repeat it.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // Without a context the text cannot be matched, because selectFilterText() needs the context's
    // model; requests that arrive before the first setRepresentedObject() are therefore dropped.
    QmNotificationCenter::defaultCenter().addObserver(qm_shouldSelectFilter, this, [this](const QmNotification &n) {
        const QString text = n.userInfo.value(QStringLiteral("predicate")).toString();
        if (text.isEmpty() || !m_moc)
            return;
        if (m_model.selectFilterText(text, m_moc->model()) > 0) {
            for (int b = 0; b < ZEFilterModel::ButtonCount; ++b)
                rebuildMenu(ZEFilterModel::Button(b));
            if (m_changed)
                m_changed(m_model.predicate());
        }
    });
}

ZEFilterViewController::~ZEFilterViewController()
{
    // The observer's lambda captures this, so a notification posted after destruction would call
    // into a dead object.
    QmNotificationCenter::defaultCenter().removeObservers(this);
}

void ZEFilterViewController::setRepresentedObject(
    const ZETreeObjectPtr &node, QmManagedObjectContext *moc, bool paymentDateSignificant)
{
    m_moc = moc;
    if (node)
        m_model.build(node, moc, paymentDateSignificant);
    else
        m_model.clear();
    for (int b = 0; b < ZEFilterModel::ButtonCount; ++b) {
        m_buttons[b]->setVisible(!m_model.isHidden(ZEFilterModel::Button(b)));
        rebuildMenu(ZEFilterModel::Button(b));
    }
}

int ZEFilterViewController::selectFilter(const QmPredicate &predicate)
{
    const int n = m_model.selectFilter(predicate);
    if (n > 0) {
        // The result is a count and does not say which buttons matched, so all menus are refilled;
        // the handler still runs just once.
        for (int b = 0; b < ZEFilterModel::ButtonCount; ++b)
            rebuildMenu(ZEFilterModel::Button(b));
        if (m_changed)
            m_changed(m_model.predicate());
    }
    return n;
}

void ZEFilterViewController::rebuildMenu(ZEFilterModel::Button button)
{
    QMenu *menu = m_buttons[button]->menu();
    menu->clear();
    const auto &items = m_model.items(button);
    auto *group = new QActionGroup(menu);
    for (int i = 0; i < items.size(); ++i) {
        const ZEFilterModel::Item &item = items[i];
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.titleKey.isEmpty() ? item.title : qmLocalized(item.titleKey));
        // "All" shows no check mark: only a chosen filter does.
        action->setCheckable(item.predicate.has_value());
        action->setChecked(item.predicate && m_model.chosen(button) == i);
        group->addAction(action);
        // The captured i is the position in the model's items, separators included, as choose()
        // expects. With an item, a separator and another item, the last one passes 2 although it
        // is the second choice in the menu.
        connect(action, &QAction::triggered, this, [this, button, i] { choose(button, i); });
    }
    // Having no checked action must be allowed, since that is the state while an item without a
    // predicate is chosen.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    updateTitle(button);
}

void ZEFilterViewController::updateTitle(ZEFilterModel::Button button)
{
    const auto &items = m_model.items(button);
    const int chosen = m_model.chosen(button);
    // Index 0 counts as no filter. With three items, chosen 2 shows that item's title if it has a
    // predicate, while 0 or an out-of-range 3 falls back to the button's own name, unchecked.
    const bool on = chosen > 0 && chosen < items.size() && items[chosen].predicate;
    const QString title = on ? (items[chosen].titleKey.isEmpty() ? items[chosen].title : qmLocalized(items[chosen].titleKey))
                             : qmLocalized(ZEFilterModel::buttonNameKey(button));
    m_buttons[button]->setText(title + QStringLiteral(" \u25BE"));
    m_buttons[button]->setChecked(on);
}

void ZEFilterViewController::choose(ZEFilterModel::Button button, int index)
{
    // When the model returns false, the menu stays as it is and the handler is not called.
    if (!m_model.choose(button, index))
        return;
    rebuildMenu(button);
    if (m_changed)
        m_changed(m_model.predicate());
}
