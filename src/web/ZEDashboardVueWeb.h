#pragma once

// The dashboard's native side: route "#/dashboard"; tells the page which documents are in view
// ("dashboardSelectionChanged" {items, itemsPrevious, title}), 0.1 s after the last selection change
// and each time the screen becomes visible. items: the selected documents, or all listed ones when
// none is; title: the sidebar node's dashboard title when nothing or everything is selected;
// itemsPrevious: for a journal period, the previous period's documents that the list's filter
// accepts. GUI thread.

#include "web/VueBaseScreen.h"

#include <memory>

class QmDebouncer;
class QmDocumentSelectionSource;

class ZEDashboardVueWeb : public VueBaseScreen
{
    Q_OBJECT
public:
    explicit ZEDashboardVueWeb(std::weak_ptr<ZEBelvoraLibrary> library = {}, QmDefaults *defaults = nullptr,
        QObject *parent = nullptr);
    ~ZEDashboardVueWeb() override;

    QString route() const override { return QStringLiteral("#/dashboard"); }
    // The list's documents (kept by the caller, cleared at teardown with setSelectionSource({})).
    void setSelectionSource(std::shared_ptr<QmDocumentSelectionSource> source);
    QmDocumentSelectionSource *selectionSource() const { return m_source.get(); }

    void setupWebView() override;
    void setupViewVisible() override;
    void cleanupViewVisible() override;
    void performCleanup() override;

    // The event's record as it would be sent now.
    BridgeEmitDashboardSelectionChangedInfo selectionInfo() const;
    void emitSelectedObjects();

    // The per-device "lDashboardAmountsNet" (false without library); writing saves the context.
    bool dashboardAmountsNet() const;
    void setDashboardAmountsNet(bool net);

private:
    void selectionChanged();

    std::shared_ptr<QmDocumentSelectionSource> m_source;
    std::unique_ptr<QmDebouncer> m_debounceSelections;
    bool m_cleaned = false;
};
