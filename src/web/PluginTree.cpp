/*
 * Turns the page's tree selection into notifications of the default centre. setupPlugin hooks the
 * bridge command; its handler asks altHeld and then filterPredicateText, and posts either a filter
 * or a node, not both.
 */
#include "web/PluginTree.h"

#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "model/QmDocumentPredicates.h"
#include "platform/objectstore/QmPredicate.h"
#include "web/BridgeRecords.h"
#include "web/VueBaseScreen.h"

#include <QGuiApplication>

namespace
{
// A local static is built on first use, so it is ready whatever the order of start-up; the
// reference lets the setter replace it.
std::function<bool()> &altTest()
{
    static std::function<bool()> test;
    return test;
}

// Without a QGuiApplication there is no keyboard to ask, hence false. queryKeyboardModifiers()
// asks the system at this moment rather than taking the state of the last event.
bool altHeld()
{
    if (altTest())
        return altTest()();
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}
} // namespace

void PluginTree::setAltKeyTestForTesting(std::function<bool()> test)
{
    altTest() = std::move(test);
}

std::optional<QString> PluginTree::filterPredicateText(const QString &type, const QString &id)
{
    // The same predicates the filter bar puts on its items, so that it finds the item.
    if (type == u"categories" || type == u"category")
        return (QmKey("category") == id).canonicalText();
    if (type == u"contact" || type == u"contacts")
        return (QmKey("contact") == id).canonicalText();
    if (type == u"tag" || type == u"tags")
        return qmTagContains(id).canonicalText();
    // This type ignores id: it asks for records whose paymentDate and doctype are both null.
    if (type == u"notpaid")
        return (QmKey("paymentDate").isNull() && QmKey("doctype").isNull()).canonicalText();
    return std::nullopt;
}

void PluginTree::setupPlugin()
{
    VueBaseScreen *screen = context();
    if (!screen || !screen->bridge())
        return;
    screen->bridge()->on<BridgeOnSelectTreeItemInfo>(
        QStringLiteral("selectTreeItem"), [](const BridgeOnSelectTreeItemInfo &item) {
            qmLog().debug(QStringLiteral("#web selectTreeItem id=%1 type=%2 alt=%3")
                    .arg(item.id, item.type.value_or(QStringLiteral("nil")), item.alt ? QStringLiteral("true") : QStringLiteral("false")));
            auto &center = QmNotificationCenter::defaultCenter();
            // With Alt held but a type that has no predicate, such as Tag with a capital, control
            // falls through to the node selection.
            if (item.type && altHeld())
                if (const auto predicate = filterPredicateText(*item.type, item.id)) {
                    center.post(qm_shouldSelectFilter, nullptr, { { QStringLiteral("predicate"), *predicate } });
                    return;
                }
            center.post(qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), item.id } });
        });
}
