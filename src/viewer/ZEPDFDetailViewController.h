#pragma once

#include "uikit/QmViewController.h"
#include "viewer/ZEFoundElement.h"

#include <QColor>
#include <QPointer>

#include <functional>

class DocumentSchema;
class QMimeData;
class QmDefaults;
class QSplitter;
class ZEPDFController;
class ZEPDFDropTargetView;
class ZEPDFView;

// The detail area of the one selected document: the PDF pane, the drop target shown while the
// document has no readable file, and the info sidebar's slot (filled by the factory the
// application installs; empty without one). The represented object is the document as a
// QmManagedObject* in a QVariant (none: nothing shown).
//
// Found values: hovering a button of the PDF pane makes its value current and posts
// qm_shouldUpdateValueHighlights ("name", "color", "defaultColor", and "action" for a tax); a click
// copies it into the document and saves. Amounts, dates and identifiers are refused on a locked
// document, IBANs and VAT ids are taken also then. The hover state is reset whenever the pane
// removes its buttons, so no value that is no longer shown stays current.
//
// Thread: GUI thread.
class ZEPDFDetailViewController : public QmViewController
{
    Q_OBJECT
public:
    explicit ZEPDFDetailViewController(QWidget *parent = nullptr, QObject *library = nullptr, QmDefaults *defaults = nullptr);
    ~ZEPDFDetailViewController() override;

    // The info sidebar for a library (a QmViewControllerBase gets the document as its represented
    // object). Installed by the application; none leaves the slot empty.
    using InfoSidebarFactory = std::function<QWidget *(QObject *library, QWidget *parent)>;
    static void setInfoSidebarFactory(InfoSidebarFactory factory);
    // Where the modifier keys are read (tests); default: the application's current modifiers.
    static void setModifierProbe(std::function<Qt::KeyboardModifiers()> probe);
    static Qt::KeyboardModifiers currentModifiers();

    ZEPDFController *pdfController() const { return m_pdfController; }
    ZEPDFView *pdfView() const;
    QWidget *infoController() const { return m_infoController; }
    ZEPDFDropTargetView *dropImage() const { return m_dropImage; }
    DocumentSchema *shownDocument() const;
    // The search text of the library window (empty without one).
    QString searchString() const;

    bool isPointerInsideOfPDFView = false;
    qint64 isPointerInsideOfButton = 0;
    ZEFoundElementPtr currentElement;
    static QColor defaultBackgroundColor();

    void triggerRender();
    bool isAddMode() const; // Shift or Control held
    void didMouseEnter(const ZEFoundElementPtr &element);
    void didMouseExit(const ZEFoundElementPtr &element);
    void didClick(const ZEFoundElementPtr &element);
    void handleNumberClick(const ZEFoundNumber &number, DocumentSchema &doc);
    void handleTaxClick(const ZEFoundNumber &number, DocumentSchema &doc);
    void didClickRest(const ZEFoundElementPtr &element);
    // The pane removed its buttons: forget the hover.
    void overlaysRemoved();
    // A drop of files for the shown document (refused without one or when locked).
    bool performDrop(const QMimeData *data);

    // The tax rate that `tax` is of `gross` (the rate of the list whose tax matches to the cent,
    // else the plain quotient to two decimals); none when there is no net.
    static std::optional<Decimal> rateFromGrossWithTax(const Decimal &gross, const Decimal &tax, const QList<double> &rates);
    // The shown document's library tax rates (none without settings).
    QList<double> taxRates() const;

Q_SIGNALS:
    void valueHighlight(const QVariantMap &userInfo);

protected:
    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;

private:
    void handleNumberMouseEnter();
    void postValueHighlightUpdate(const QVariantMap &userInfo);
    void updateDropTarget();

    QSplitter *m_split = nullptr;
    ZEPDFController *m_pdfController = nullptr;
    QWidget *m_pane = nullptr;
    QPointer<QWidget> m_infoController;
    ZEPDFDropTargetView *m_dropImage = nullptr;
};
