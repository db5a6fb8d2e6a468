#pragma once

#include "uikit/QmViewController.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class DocumentSchema;
class QmInfoPanel;
class QmListedView;
class SettingsSchema;
class ZEInfoFooterViewController;
struct QmObjectsDidChange;

// The info sidebar: the property panels of the one document it represents, stacked in a scroll
// view, and the footer under them. Which panels show is decided per library by the shared settings
// record and per document by whether it has a document type (qmInfoPanelNames()); the whole stack
// is rebuilt for every new document and on qm_shouldUpdateView, keeping the scroll position as far
// as the new stack is tall enough. qm_didChangeRevisionSafetyMode updates the footer.
//
// Confirm requests go to the confirm handler (the document list installs one through
// setConfirmHandler; without one nothing happens); unlock clears `confirmed`, saves and rebuilds.
// The change-history screen comes from a factory the application installs; without one the
// footer's switch stays hidden. GUI thread only.
class ZEInfoViewController : public QmViewController
{
    Q_OBJECT

public:
    explicit ZEInfoViewController(QWidget *parent = nullptr, QObject *library = nullptr);
    ~ZEInfoViewController() override;

    // The panel names, in display order, for a document and the shared settings record (which may
    // be missing): direction, reference, title, date, gross, tax values, contact, category, tags,
    // notes, payment, bank, ID, debug.
    static QStringList qmInfoPanelNames(const DocumentSchema *doc, const SettingsSchema *settings, bool debug);
    // A panel by name (nullptr for unknown names), for the library; the sidebar's builder uses it.
    static QmInfoPanel *makePanel(const QString &name, QObject *library);
    // The application user default "Debug", read once per process (tests may set it).
    static bool debugMode();
    static void setDebugMode(bool on);

    using HistoryFactory = std::function<QWidget *(QObject *library)>;
    static void setHistoryFactory(HistoryFactory factory);
    // Confirms the document (paid: the confirm-and-paid variant) and moves on.
    using ConfirmHandler = std::function<void(DocumentSchema *doc, bool paid)>;
    void setConfirmHandler(ConfirmHandler handler) { m_confirmHandler = std::move(handler); }

    QmListedView *listedView() const { return m_listedView; }
    ZEInfoFooterViewController *footerViewController() const { return m_footer; }
    QList<QmInfoPanel *> panels() const;
    QStringList shownPanelNames() const;
    bool showingHistory() const { return m_showingHistory; }
    void setShowingHistory(bool on);

    // Rebuilds the panels for the represented document.
    void rebuild();
    void updateFooter();
    // The footer's unlock.
    void unlock();

protected:
    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;

private:
    DocumentSchema *document() const;
    SettingsSchema *settingsRecord() const;
    void contextChanged(const QmObjectsDidChange &changes);

    QmListedView *m_listedView = nullptr;
    QWidget *m_footerContainer = nullptr;
    ZEInfoFooterViewController *m_footer = nullptr;
    QPointer<QWidget> m_history;
    bool m_showingHistory = false;
    ConfirmHandler m_confirmHandler;
    QList<quint64> m_tokens;
    QMetaObject::Connection m_observation;
};
