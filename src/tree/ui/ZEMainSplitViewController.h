#pragma once

#include "tree/ui/ZEContentViewController.h"
#include "tree/ui/ZESidebarViewController.h"
#include "uikit/QmViewController.h"

#include <QPointer>

class QmDefaults;
class ZEBelvoraLibrary;
class ZESplitView;

// The library window's main view in the split layout (the default): the sidebar (200 to 400 px,
// never collapsed) beside the content pane (at least 400 px), the divider kept under
// "ZEMainViewController". The sidebar and the content pane share the selected node.
// The window's commands reach the sidebar's node actions through these forwarders.
// GUI thread.
class ZEMainSplitViewController : public QmViewController
{
    Q_OBJECT
public:
    explicit ZEMainSplitViewController(
        ZEBelvoraLibrary *library, QmDefaults *defaults = nullptr, QWidget *parent = nullptr);
    ~ZEMainSplitViewController() override;

    ZESidebarViewController *sidebarViewController() const { return m_sidebar; }
    ZEContentViewController *contentViewController() const { return m_content; }
    ZESplitView *splitView() const { return m_split; }

    Q_INVOKABLE void doUpdateViewMode(QObject *sender);
    Q_INVOKABLE void doShowLibrarySettings(QObject *sender);
    Q_INVOKABLE void doAddSender(QObject *sender);
    Q_INVOKABLE void doAddCategory(QObject *sender);
    Q_INVOKABLE void doAddTag(QObject *sender);
    Q_INVOKABLE void paste(QObject *sender);
    Q_INVOKABLE void doToggleArchiveVisibility(QObject *sender);
    // The sidebar's own answer for what is forwarded to it.
    Q_INVOKABLE bool validateAction(const QByteArray &action) const;

private:
    QPointer<ZESidebarViewController> m_sidebar;
    QPointer<ZEContentViewController> m_content;
    ZESplitView *m_split = nullptr;
};

// The classic layout: the same sidebar (in its classic form) and main area in one view, side by
// side at a fixed sidebar width the user can drag. GUI thread.
class ZEMainViewController : public QmViewController
{
    Q_OBJECT
public:
    explicit ZEMainViewController(
        ZEBelvoraLibrary *library, QmDefaults *defaults = nullptr, QWidget *parent = nullptr);

    ZESidebarViewController *sidebarViewController() const { return m_sidebar; }
    ZEContentViewController *contentViewController() const { return m_content; }
    bool canDelete() const { return false; }

private:
    QPointer<ZESidebarViewController> m_sidebar;
    QPointer<ZEContentViewController> m_content;
};

// The main view for a library window: the split layout, or the classic one when the user default
// "ZEClassicMainView" is set (read once per process).
QmViewController *qmMakeMainView(ZEBelvoraLibrary *library, QmDefaults *defaults = nullptr);
bool qmUsesClassicMainView(QmDefaults *defaults = nullptr);
