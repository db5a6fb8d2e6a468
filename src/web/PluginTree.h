#pragma once

// The tree plugin: the bridge command "selectTreeItem" {id, type, alt} selects the sidebar node
// with that uid (qm_shouldSelectTreeNode {"node": id}); with the Alt (Option) key held and a known
// type it sets the matching filter of the list's filter bar instead (qm_shouldSelectFilter
// {"predicate": canonical text}): "category"/"categories", "contact"/"contacts", "tag"/"tags",
// "notpaid". Types compare exactly; `alt` of the message is only logged, the key is read from the
// keyboard. GUI thread.

#include "web/QmPlugin.h"

#include <QString>

#include <functional>
#include <optional>

class PluginTree : public QmPlugin
{
public:
    explicit PluginTree(VueBaseScreen *context) : QmPlugin(QStringLiteral("PluginTree"), context) { }
    void setupPlugin() override;

    // The filter predicate's canonical text for a type and uid; none for other types.
    static std::optional<QString> filterPredicateText(const QString &type, const QString &id);
    // Tests: what "the Alt key is held" answers (default: the keyboard's state).
    static void setAltKeyTestForTesting(std::function<bool()> test);
};
