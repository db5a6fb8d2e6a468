#pragma once

#include "library/ZETreeObject.h"
#include "uikit/QmViewController.h"

#include <functional>
#include <memory>

class DestinationViewManager;
class QmDefaults;
class QmView;

// The main area beside the sidebar: a destination view filled by a DestinationViewManager for the
// sidebar's selected node. While visible it has its manager and follows
// qm_didUpdateTreeNodeSelection (nodes of its own sidebar only: `selectedNode` tells which) and
// qm_didChangeDocumentCount; hiding cleans the manager up and drops it. Minimising the window
// (a spontaneous hide) keeps everything. GUI thread.
class ZEContentViewController : public QmViewController
{
    Q_OBJECT
public:
    ZEContentViewController(QObject *library, std::function<ZETreeObjectPtr()> selectedNode,
        QmDefaults *defaults = nullptr, QWidget *parent = nullptr);
    ~ZEContentViewController() override;

    QmView *destinationView() const { return m_destinationView; }
    DestinationViewManager *manager() const { return m_manager.get(); }
    // The library's document count for the manager (tests); default: the library's.
    void setCountProvider(std::function<qint64()> count) { m_count = std::move(count); }

    void doShowViewControllerFor(const ZETreeObjectPtr &node);
    void doUpdatePlaceholder();

protected:
    void setupViewVisible() override;
    void cleanupViewVisible() override;
    void hideEvent(QHideEvent *event) override;

private:
    void removeObservers();

    QmView *m_destinationView;
    std::function<ZETreeObjectPtr()> m_selectedNode;
    std::function<qint64()> m_count;
    QmDefaults *m_defaults;
    std::unique_ptr<DestinationViewManager> m_manager;
};
