#pragma once

#include "library/ZETreeObject.h"
#include "list/ZEFilterModel.h"
#include "platform/objectstore/QmPredicate.h"

#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QToolButton;
class QmManagedObjectContext;

// The filter bar above the document list: the five buttons of ZEFilterModel as tool buttons with
// instant pop-up menus of checkable choices. A choice calls the change handler with the bar's new
// predicate. qm_shouldSelectFilter (user info "predicate": the canonical text of a menu item's
// predicate) chooses matching items from outside; other texts are ignored.
//
// Thread: GUI thread.
class ZEFilterViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ZEFilterViewController(QWidget *parent = nullptr);
    ~ZEFilterViewController() override;

    // Called with the bar's predicate after every choice (not after setRepresentedObject).
    void setChangeHandler(std::function<void(const std::optional<QmPredicate> &)> handler)
    {
        m_changed = std::move(handler);
    }
    // Rebuilds the menus for the node (none: empty menus), every button back to "All".
    void setRepresentedObject(const ZETreeObjectPtr &node, QmManagedObjectContext *moc, bool paymentDateSignificant);
    std::optional<QmPredicate> predicate() const { return m_model.predicate(); }
    const ZEFilterModel &model() const { return m_model; }
    QToolButton *button(ZEFilterModel::Button button) const { return m_buttons[button]; }
    // Applies the items equal to the predicate; the number applied.
    int selectFilter(const QmPredicate &predicate);

private:
    void rebuildMenu(ZEFilterModel::Button button);
    void updateTitle(ZEFilterModel::Button button);
    void choose(ZEFilterModel::Button button, int index);

    ZEFilterModel m_model;
    QToolButton *m_buttons[ZEFilterModel::ButtonCount] = {};
    std::function<void(const std::optional<QmPredicate> &)> m_changed;
    QmManagedObjectContext *m_moc = nullptr;
};
