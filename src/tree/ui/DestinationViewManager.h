#pragma once

#include "library/ZETreeObject.h"

#include <QPointer>

#include <functional>

class QmDefaults;
class QmView;
class QmViewController;
class QObject;
class QWidget;

// What fills the main area for the selected sidebar node: the library settings for "settings",
// the placeholder when there is no node or the library counts no documents (except "trash" and
// "filter/recent", whose documents the count leaves out), otherwise the document list with the
// node as its represented object. One list controller is kept while the user moves between nodes
// with the same view mode ("ViewMode" 1: the table form; anything else: the card form), so a node
// change only changes the list's node.
//
// The list is the document list of the list folder (ZEDocumentListViewController; one form for
// now, kept per view mode all the same). The settings screen comes from a factory the application
// installs (it lives in a folder beside this one); without one the manager shows an empty screen
// of its own there. Tests may install a list factory. The manager owns every controller it shows;
// the destination view only hosts the current one. Library and destination view are held weakly.
// GUI thread.
class DestinationViewManager
{
public:
    // A list of the card form (table false) or the table form for the library. The manager hands it
    // the node through setRepresentedObject (a ZEDocumentListViewController's, or a
    // QmViewControllerBase's with the node in a QVariant) and ends it with performDeinit() or
    // endLifecycle().
    using ListFactory = std::function<QWidget *(bool table, QObject *library)>;
    using ScreenFactory = std::function<QWidget *(QObject *library)>;
    static void setListFactory(ListFactory factory);
    static void setSettingsFactory(ScreenFactory factory);

    // `count` answers the library's number of documents that are neither deleted nor archived (by
    // default ZEBelvoraLibrary::count()). A missing library or view is logged; the manager then
    // shows nothing.
    DestinationViewManager(QmView *destinationView, QObject *library, std::function<qint64()> count = {},
        QmDefaults *defaults = nullptr);
    ~DestinationViewManager();

    // Makes the placeholder and the settings screen (nothing without library).
    void setupManager();
    void showViewController(const ZETreeObjectPtr &node);
    // Re-decides only when the placeholder's being shown no longer fits the document count.
    void updatePlaceholder(const ZETreeObjectPtr &node);
    // Empties the destination view and lets go of every controller.
    void cleanup();

    QWidget *destinationViewController() const { return m_destination; }
    QmViewController *placeholderViewController() const { return m_placeholder; }
    QWidget *settingsViewController() const { return m_settings; }
    QWidget *documentListViewController() const { return m_list; }
    bool documentListIsTable() const { return m_listIsTable; }

private:
    void setDestinationViewController(QWidget *controller, bool clearDocumentListVC);
    bool hasDocuments() const;
    QWidget *makeList(bool table) const;
    static void dispose(QWidget *controller);

    QPointer<QmView> m_view;
    QPointer<QObject> m_library;
    std::function<qint64()> m_count;
    QmDefaults *m_defaults;
    QPointer<QWidget> m_settings;
    QPointer<QmViewController> m_placeholder;
    QPointer<QWidget> m_list;
    bool m_listIsTable = false;
    QPointer<QWidget> m_destination;
};
