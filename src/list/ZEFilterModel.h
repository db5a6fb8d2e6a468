#pragma once

#include "library/ZETreeObject.h"
#include "platform/objectstore/QmPredicate.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QmManagedObjectContext;
class QmObjectModel;

// The filter bar without its widgets: five buttons (period, features, contact, category, tag), each
// with a menu of choices; every choice but the first ("All") carries a predicate, and the bar's
// predicate is the AND of the chosen ones in that button order. Built again for every sidebar node:
// all buttons back to "All", the button that would repeat the node's own restriction hidden (it
// still counts when set from outside).
//
// Thread: GUI thread (reads the main context when building).
class ZEFilterModel
{
public:
    enum Button { Period, Features, Contact, Category, Tag, ButtonCount };

    struct Item
    {
        QString title; // shown as it is (record titles, dates) unless titleKey is set
        QString titleKey; // a localisation key ("Today", "filter.credit", ...)
        std::optional<QmPredicate> predicate; // none: "All"
        bool separator = false;
    };

    // The localisation key of the button's name ("Period", "Features", "Contact", ...).
    static QString buttonNameKey(Button button);

    // Rebuilds every menu for the node (none: no node) from the context's records (none: only "All"),
    // at `now`; month, quarter and year items compare "paymentDate" when paymentDateSignificant.
    void build(const ZETreeObjectPtr &node, QmManagedObjectContext *moc, bool paymentDateSignificant,
        const QDateTime &now = QDateTime::currentDateTime());
    // Empties every menu (the list left its node); predicate() is then none.
    void clear();

    const QList<Item> &items(Button button) const { return m_items[button]; }
    bool isHidden(Button button) const { return m_hidden[button]; }
    // The chosen item (0: "All").
    int chosen(Button button) const { return m_chosen[button]; }
    // False for an index that is no choosable item.
    bool choose(Button button, int index);

    std::optional<QmPredicate> predicate() const;

    // Sets every button with an item equal to the predicate to that item; the number of items so
    // chosen (the bar announces each).
    int selectFilter(const QmPredicate &predicate);
    // The same for a predicate in canonical text from outside (web screens): read only when it
    // parses and names only document attributes; else nothing is chosen and the answer is 0.
    int selectFilterText(const QString &canonicalText, const QmObjectModel *model);

private:
    QList<Item> m_items[ButtonCount];
    int m_chosen[ButtonCount] = {};
    bool m_hidden[ButtonCount] = {};
};
