/*
 * Implements the sidebar's node trees. Children are held strongly and parents weakly, so parent
 * links make no ownership cycle; they exist only after updateParents() has run on the built tree.
 * Lookup by uid goes through one pre-order walk that a visitor can stop, and equality recurses
 * over the same children.
 */
#include "library/ZETreeObject.h"

#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"

#include <QCoreApplication>
#include <QHash>

ZETreeObjectPtr ZETreeObject::make(const QString &title, Kind kind)
{
    return std::make_shared<ZETreeObject>(title, kind);
}

ZETreeObject::ZETreeObject(const QString &title, Kind kind)
    : m_kind(kind)
    , m_title(title.isNull() ? QCoreApplication::translate("ZETreeObject", "Untitled") : title)
{
}

bool ZETreeObject::isDropDestination() const
{
    switch (m_kind) {
    case Kind::Source:
    case Kind::Star:
    case Kind::Trash:
    case Kind::Category:
    case Kind::Contact:
    case Kind::Tag:
        return true;
    default:
        return false;
    }
}

void ZETreeObject::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    // Stored before the post, so observers read the new title from the sender. Without an explicit
    // uid, uid() follows the title and has changed by then too.
    m_title = title;
    qmLog().info(QStringLiteral("ZETreeObject: TITLE changed to '%1' (uid: %2)").arg(title, uid()));
    QmNotificationCenter::defaultCenter().post(qm_setTreeNodeTitle, this);
}

QString ZETreeObject::badge() const
{
    if (m_badge.isEmpty() || m_badge == QLatin1String("0"))
        return {};
    return m_badge;
}

QString ZETreeObject::hashString() const
{
    return m_kind == Kind::Import ? uid() + dateString : uid();
}

QString ZETreeObject::titleDashboard() const
{
    // Only a null private title falls back to the title; an empty one that is not null is used.
    if (m_kind == Kind::Journal && !privateTitleDashboard.isNull())
        return privateTitleDashboard;
    return m_title;
}

void ZETreeObject::updateParents()
{
    for (const ZETreeObjectPtr &child : children) {
        child->updateParents();
        // weak_from_this() is empty when no shared_ptr owns this node, so a root made outside
        // make() or another shared_ptr leaves its children without a parent.
        child->m_parent = weak_from_this();
    }
}

namespace
{
bool walk(
    const ZETreeObject &node, const std::function<void(const ZETreeObjectPtr &, bool *)> &visit, bool *stop)
{
    for (const ZETreeObjectPtr &child : node.children) {
        visit(child, stop);
        // Stop is tested before descending, so the subtree of the child that stopped the walk is
        // not visited; true then ends the loop at each level above.
        if (*stop || walk(*child, visit, stop))
            return true;
    }
    return false;
}
} // namespace

bool ZETreeObject::enumerateChildrenRecursive(
    const std::function<void(const ZETreeObjectPtr &, bool *stop)> &visit) const
{
    bool stop = false;
    return walk(*this, visit, &stop);
}

ZETreeObjectPtr ZETreeObject::childNodeByUID(const QString &uid) const
{
    ZETreeObjectPtr found;
    enumerateChildrenRecursive([&](const ZETreeObjectPtr &node, bool *stop) {
        if (node->uid() == uid) {
            found = node;
            *stop = true;
        }
    });
    return found;
}

bool ZETreeObject::isEqual(const ZETreeObject &other) const
{
    if (this == &other)
        return true;
    if (uid() != other.uid() || m_title != other.m_title || dimmed != other.dimmed)
        return false;
    // Presence is compared first, so a predicate set here is also set in the other node and can be
    // dereferenced.
    if (predicate.has_value() != other.predicate.has_value()
        || (predicate && !(*predicate == *other.predicate)))
        return false;
    if (children.size() != other.children.size())
        return false;
    for (qsizetype i = 0; i < children.size(); ++i)
        if (!children.at(i)->isEqual(*other.children.at(i)))
            return false;
    return true;
}

size_t qHash(const ZETreeObject &node, size_t seed)
{
    return qHashMulti(seed, node.uid(), node.title());
}

bool qmTreesEqual(const ZETreeObjectPtr &a, const ZETreeObjectPtr &b)
{
    // With a null on either side, only null against null is equal.
    if (!a || !b)
        return a == b;
    return a->isEqual(*b);
}

const QString &qmNoValueCountKey()
{
    static const QString key = QStringLiteral("\u0001none");
    return key;
}

bool ZEState::isEqual(const ZEState &other) const
{
    return qmTreesEqual(currentTreeObject, other.currentTreeObject);
}
