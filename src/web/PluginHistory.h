#pragma once

// The history plugin of the history screen: "GET_/history?id=<uid>" answers the record's change
// history (SyncHistoryInfo, read from the library's transaction log) as compact JSON. No "id":
// 404 "Missing uid parameter"; no plugin, screen or library: 404 "No library available". A uid no
// transaction names is answered 200 with a history without transactions. The log is read on the
// router's thread.

#include "web/QmPlugin.h"

class PluginHistory : public QmPlugin
{
public:
    explicit PluginHistory(VueBaseScreen *context) : QmPlugin(QStringLiteral("PluginHistory"), context) { }
    void setupPlugin() override;
};
