#pragma once

#include "foundation/QmDebouncer.h"
#include "pdf/SmartPDFDocument.h"
#include "uikit/QmViewController.h"

#include <QByteArray>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class DocumentSchema;
class PDFControlsOverlay;
class QLabel;
class QmDefaults;
class QmManagedObjectContext;
class SmartPDFDocumentManagerGeneric;
class ZEPDFButton;
class ZEPDFDetailViewController;
class ZEPDFView;
class ZEBelvoraLibrary;

// The PDF pane of the detail view: shows the file of the represented document (a DocumentSchema
// held as QmManagedObject* in the QVariant), covers the pane with the loading panel while the file
// is being fetched (asset loading state 1 spinner, 2 failure with retry), and lays the found-value
// buttons over the first pages.
//
// Following the document: the asset bytes (qmAssetDataLazy) and loading state are read when the
// document is bound and again whenever its "asset" changes in its context, qm_assetDidChange names
// its asset URL, or qm_assetLoadingStateDidChange does. Those announcements may come from workers:
// they reach the controller queued to the GUI thread, guarded by QPointer, never by waiting.
//
// Render of the overlays: only through requestRender() (0.2 s debounce), on the GUI thread. It
// reads the first three pages (in the page-by-page modes only the visible ones), hands each page's
// words to the feature script's "hostParseFound" and makes one button per found value. Its boxes are
// in the page's displayed box, points, origin top-left (the script's own contract). The answer is
// outside input: boxes with non-finite values or far outside the page are skipped, and amounts are
// read from the number's text into Decimal (never through double arithmetic).
//
// Thread: GUI thread.
class ZEPDFController : public QmViewController
{
    Q_OBJECT
public:
    // defaults: the settings file of the page view (not owned); none: QmDefaults::standard().
    explicit ZEPDFController(QWidget *parent = nullptr, QObject *library = nullptr, QmDefaults *defaults = nullptr);
    ~ZEPDFController() override;

    ZEPDFView *pdfView() const { return m_pdfView; }
    // The displayed document, or none (no bytes, or bytes that are no PDF).
    SmartPDFDocument::Ptr pdfDoc() const;
    // The page editor of the displayed document (none without one). It carries no undo stack.
    SmartPDFDocumentManagerGeneric *documentManager() const { return m_manager.get(); }
    ZEPDFDetailViewController *delegate() const;
    void setDelegate(ZEPDFDetailViewController *delegate);
    DocumentSchema *shownDocument() const;

    const std::optional<QByteArray> &assetData() const { return m_assetData; }
    // Equal bytes keep the document and its overlays; new bytes replace the document and request a
    // render; none empties the pane.
    void setAssetData(const std::optional<QByteArray> &data);
    // Bytes of a page edit on their way into the asset: when the asset delivers them, the pane
    // keeps what it shows (it already shows them, or a later edit). checksum is qmHashString(bytes).
    void noteCommittedBytes(const QByteArray &bytes, const QString &checksum);
    qint64 assetLoadingState() const { return m_assetLoadingState; }
    void setAssetLoadingState(qint64 state);
    // The loading panel while shown, else none.
    QWidget *loadingOverlayView() const { return m_loadingOverlay; }
    // Forgets the asset's loading state and reads the document's file again.
    void retry();

    // Rebuilds the overlays 0.2 s after the last request.
    void requestRender();
    // The render itself (tests run it at once).
    void render();
    void removeAllOverlays();
    QList<ZEPDFButton *> overlays() const;

    // The feature script: document JSON and options to its answer. Installed by tests; the default
    // runs "hostParseFound" of the field script.
    using FoundScript = std::function<std::optional<QVariantMap>(const QString &documentJson, const QVariantMap &options)>;
    static void setFoundScript(FoundScript script);
    // What Option held means at render time (tests); default: qmIsOptionKeyDown().
    static void setOptionKeyProbe(std::function<bool()> probe);

    PDFControlsOverlay *controls() const { return m_controls; }
    // Shows the floating controls on pointer movement when enabled and a PDF is shown.
    void pointerMoved();
    void pointerLeft();
    void updatePDFControlsVisibility();

Q_SIGNALS:
    void documentDisplayed();
    void overlaysRendered();

protected:
    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readAsset();
    void readLoadingState();
    // Starts the read of a large file of the document; false for a small one (read at once).
    bool readLargeAsset(const DocumentSchema &doc);
    void showLargeDocument(const SmartPDFDocument::Ptr &pdf, qint64 size);
    void removeLoadingPanel();
    bool takeCommitted(const QString &checksum);
    void updateLoadingPanel();
    void placeOverlays();
    // The buttons of the script's answer for the page.
    void renderPage(int index, const SmartPDFPage::Ptr &page, const std::optional<QVariantMap> &answer,
        DocumentSchema &doc, bool optionDown);
    // The script's input for a shown page: its words as a found document's JSON value. A PDF file
    // never changes, so a page's text layer is read once while the page is among those rendered.
    struct FoundWords {
        std::weak_ptr<QmPdfSource> source;
        int index = 0;
        QVariantMap document;
    };
    QVariantMap foundWords(const SmartPDFPage &page, QList<FoundWords> &rendered) const;

    ZEPDFView *m_pdfView = nullptr;
    // See eventFilter(): compared without a call into the view, which may be half destroyed.
    QPointer<QObject> m_pdfViewObject;
    QPointer<QWidget> m_pdfViewport;
    std::unique_ptr<SmartPDFDocumentManagerGeneric> m_manager;
    QPointer<QObject> m_delegate;
    QWidget *m_loadingOverlay = nullptr;
    QLabel *m_loadingLabel = nullptr;
    std::optional<QByteArray> m_assetData;
    // A large file is read off the GUI thread, through its map: its URL while it loads or is shown,
    // and the number of the read whose answer counts.
    QString m_largeAsset;
    quint64 m_largeTicket = 0;
    qint64 m_assetLoadingState = 0;
    QmDebouncer m_debounceRender;
    QPointer<QmManagedObjectContext> m_moc;
    QString m_boundAsset;
    PDFControlsOverlay *m_controls = nullptr;
    QStringList m_committed; // asset checksums of stored edits not yet delivered, oldest first
    QList<FoundWords> m_foundWords; // of the pages of the last render
};
