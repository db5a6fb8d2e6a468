#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class DocumentSchema;
class QmView;
class ZEBelvoraLibrary;
class ZEDocumentArrayController;

// What fills the pane beside the document list: the placeholder for an empty list, the detail
// view for exactly one selected document, the dashboard otherwise (several selected, or none in
// a list with rows). The detail view and the dashboard are other folders' screens, made by the
// factories src/app installs; a kind without factory leaves the pane empty for it. The children
// are made once per manager and reused; a child that goes out of sight lets go of its document.
//
// GUI thread. The manager holds the view and the array controller weakly and owns the children.
class DocumentListDestinationManager : public QObject
{
    Q_OBJECT
public:
    struct Factories {
        // The detail view of one document; `show` hands it its document (null: none).
        std::function<QWidget *(const std::shared_ptr<ZEBelvoraLibrary> &library)> detail;
        std::function<void(QWidget *detail, DocumentSchema *document)> show;
        // The dashboard over the list's rows and selection.
        std::function<QWidget *(const std::shared_ptr<ZEBelvoraLibrary> &library, ZEDocumentArrayController *array)>
            dashboard;
    };
    static void setFactories(Factories factories);
    static const Factories &factories();
    // True when src/app installed at least one of the screens (else the pane is not shown).
    static bool hasScreens();

    DocumentListDestinationManager(QmView *destinationView, std::shared_ptr<ZEBelvoraLibrary> library,
        ZEDocumentArrayController *arrayController, QObject *parent = nullptr);
    ~DocumentListDestinationManager() override;

    enum class Shown { Nothing, EmptyState, Detail, Dashboard };
    // Makes the children (once) and shows what the selection asks for.
    void setupManager();
    void showSelectedViewController();
    Shown shown() const { return m_shown; }
    QWidget *detailViewController() const { return m_detail; }
    QWidget *dashboardViewController() const { return m_dashboard; }
    // Lets go of every child (the list stops being visible).
    void tearDown();

private:
    void host(QWidget *controller, Shown what);

    QPointer<QmView> m_view;
    std::weak_ptr<ZEBelvoraLibrary> m_library;
    QPointer<ZEDocumentArrayController> m_array;
    QPointer<QWidget> m_detail;
    QPointer<QWidget> m_placeholder;
    QPointer<QWidget> m_dashboard;
    QPointer<QWidget> m_blank;
    Shown m_shown = Shown::Nothing;
    bool m_setUp = false;
};
