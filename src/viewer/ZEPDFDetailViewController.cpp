/*
 * Hosts the PDF pane, a drop target that stands in for it, and an optional info sidebar, and turns
 * clicks on found values into changes of the shown document. Binding a document passes it to the
 * pane and the sidebar; unbinding clears both and drops the notification observers. Hovering a
 * found element makes it current and announces a tint for the matching field, by signal and by
 * notification. Clicking one writes to the document or its contact and saves the context. Modifier
 * keys choose between gross and tax and between setting and adding, and are read afresh at each
 * hover and click.
 */
#include "viewer/ZEPDFDetailViewController.h"

#include "foundation/QmHelpers.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/PasteboardHelper.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZELibraryActionTarget.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "viewer/ZEPDFController.h"
#include "viewer/ZEPDFDropTargetView.h"
#include "viewer/ZEPDFView.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Shared by all instances and built on first use. It is consulted only in the constructor, so a
// factory must be installed before the controller that should get a sidebar; an empty one means no
// sidebar.
ZEPDFDetailViewController::InfoSidebarFactory &infoFactory()
{
    static ZEPDFDetailViewController::InfoSidebarFactory factory;
    return factory;
}

std::function<Qt::KeyboardModifiers()> &modifierProbe()
{
    static std::function<Qt::KeyboardModifiers()> probe;
    return probe;
}

} // namespace

ZEPDFDetailViewController::ZEPDFDetailViewController(QWidget *parent, QObject *library, QmDefaults *defaults)
    : QmViewController(parent, library)
{
    setObjectName(QStringLiteral("detailvc"));
    m_split = new QSplitter(Qt::Horizontal, this);
    m_pane = new QWidget(m_split);
    auto *stack = new QStackedLayout(m_pane);
    // StackAll keeps both widgets laid out over each other, so changing the current one raises it
    // but does not hide the other. updateDropTarget() therefore sets visibility itself.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_pdfController = new ZEPDFController(m_pane, library, defaults);
    m_pdfController->setReferenceController(this);
    m_dropImage = new ZEPDFDropTargetView(m_pane);
    m_dropImage->setDelegate(this);
    stack->addWidget(m_dropImage);
    stack->addWidget(m_pdfController);
    m_split->addWidget(m_pane);
    if (infoFactory()) {
        m_infoController = infoFactory()(library, m_split);
        if (m_infoController) {
            // The factory may return any widget, or none. Only one that is a QmViewControllerBase
            // takes part in the binding of documents; a plain widget is just placed in the
            // splitter.
            if (auto *base = qobject_cast<QmViewControllerBase *>(m_infoController.data()))
                base->setReferenceController(this);
            m_split->addWidget(m_infoController);
            m_split->setStretchFactor(0, 3);
            m_split->setStretchFactor(1, 1);
        }
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_split);
    // The file can arrive after the document was bound, so the choice between pane and drop target
    // is made again when the pane displays something.
    connect(m_pdfController, &ZEPDFController::documentDisplayed, this, &ZEPDFDetailViewController::updateDropTarget);
    updateDropTarget();
}

ZEPDFDetailViewController::~ZEPDFDetailViewController()
{
    // Called here rather than left to a base destructor, because virtual calls made from this
    // point still reach this class's overrides and its members still exist.
    endLifecycle();
}

void ZEPDFDetailViewController::setInfoSidebarFactory(InfoSidebarFactory factory)
{
    infoFactory() = std::move(factory);
}

// Takes effect at the next read of the modifiers, for all instances. An empty function brings the
// real keyboard back.
void ZEPDFDetailViewController::setModifierProbe(std::function<Qt::KeyboardModifiers()> probe)
{
    modifierProbe() = std::move(probe);
}

Qt::KeyboardModifiers ZEPDFDetailViewController::currentModifiers()
{
    if (modifierProbe())
        return modifierProbe()();
    Qt::KeyboardModifiers m;
    if (qmIsShiftKeyDown())
        m |= Qt::ShiftModifier;
    if (qmIsOptionKeyDown())
        m |= Qt::AltModifier;
    if (qmIsCommandKeyDown())
        m |= Qt::ControlModifier;
    return m;
}

ZEPDFView *ZEPDFDetailViewController::pdfView() const
{
    return m_pdfController->pdfView();
}

// Null when nothing is bound, when the variant holds no managed object, and when the object is not
// a document. Callers rely on this one check.
DocumentSchema *ZEPDFDetailViewController::shownDocument() const
{
    const QVariant v = representedObject();
    if (!v.canConvert<QmManagedObject *>())
        return nullptr;
    return dynamic_cast<DocumentSchema *>(v.value<QmManagedObject *>());
}

QString ZEPDFDetailViewController::searchString() const
{
    auto *lib = qobject_cast<ZEBelvoraLibrary *>(library());
    if (!lib)
        return {};
    ZELibraryActionTarget *target = ZELibraryActionTarget::forLibrary(lib);
    return target ? target->searchString() : QString();
}

QColor ZEPDFDetailViewController::defaultBackgroundColor()
{
    return QGuiApplication::palette().color(QPalette::Base);
}

// The search connection stays in place when a document is unbound, so it is made unique: binding
// the next document would otherwise highlight once more per change. The notification observer is
// different, being removed at unbinding and added again here.
void ZEPDFDetailViewController::addRepresentedObjectObservers()
{
    DocumentSchema *doc = shownDocument();
    if (m_infoController)
        if (auto *base = qobject_cast<QmViewControllerBase *>(m_infoController.data()))
            base->setRepresentedObject(representedObject());
    // The delegate and view controller are set before the document, so that anything the pane does
    // while binding already finds them.
    m_pdfController->setDelegate(this);
    m_pdfController->pdfView()->setViewController(this);
    // An object that is no document reaches the pane as an empty variant, while the sidebar above
    // receives it unchanged.
    m_pdfController->setRepresentedObject(doc ? representedObject() : QVariant());
    m_pdfController->pdfView()->verticalScrollBar()->setValue(0);
    QPointer<ZEPDFDetailViewController> guard(this);
    QmNotificationCenter::defaultCenter().addObserver(qm_shouldUpdatePDFView, this, [guard](const QmNotification &) {
        if (guard)
            guard->triggerRender();
    });
    // The window's search text is highlighted as it changes.
    if (auto *lib = qobject_cast<ZEBelvoraLibrary *>(library()))
        if (ZELibraryActionTarget *target = ZELibraryActionTarget::forLibrary(lib))
            connect(target, &ZELibraryActionTarget::searchStringChanged, pdfView(), &ZEPDFView::updateSearchHighlight,
                Qt::UniqueConnection);
    m_dropImage->refresh();
    updateDropTarget();
}

void ZEPDFDetailViewController::removeRepresentedObjectObservers()
{
    QmNotificationCenter::defaultCenter().removeObservers(this);
    m_pdfController->setDelegate(nullptr);
    m_pdfController->setRepresentedObject({});
    if (m_infoController)
        if (auto *base = qobject_cast<QmViewControllerBase *>(m_infoController.data()))
            base->setRepresentedObject({});
    updateDropTarget();
}

void ZEPDFDetailViewController::updateDropTarget()
{
    // The drop target stands in for a document that has no readable file and is not downloading.
    const bool missing = shownDocument() && !m_pdfController->pdfDoc() && m_pdfController->assetLoadingState() == 0;
    auto *stack = static_cast<QStackedLayout *>(m_pane->layout());
    m_dropImage->setVisible(missing);
    if (missing)
        stack->setCurrentWidget(m_dropImage);
    else
        stack->setCurrentWidget(m_pdfController);
    m_pdfController->setVisible(!missing);
}

void ZEPDFDetailViewController::triggerRender()
{
    m_pdfController->requestRender();
}

bool ZEPDFDetailViewController::isAddMode() const
{
    const Qt::KeyboardModifiers m = currentModifiers();
    return m.testFlag(Qt::ShiftModifier) || m.testFlag(Qt::ControlModifier);
}

void ZEPDFDetailViewController::postValueHighlightUpdate(const QVariantMap &userInfo)
{
    Q_EMIT valueHighlight(userInfo);
    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateValueHighlights, nullptr, userInfo);
}

// The element becomes current before its type is examined, so a VAT id also replaces the previous
// one. Numbers go their own way because their field depends on the keys held.
void ZEPDFDetailViewController::didMouseEnter(const ZEFoundElementPtr &element)
{
    if (!element)
        return;
    ++isPointerInsideOfButton;
    currentElement = element;
    if (dynamic_cast<ZEFoundNumber *>(element.get())) {
        handleNumberMouseEnter();
        return;
    }
    QColor tint;
    QString name;
    if (dynamic_cast<ZEFoundDate *>(element.get())) {
        tint = ZEKeyColor::withAlpha(ZEKeyColor::date(), 0.25);
        name = QStringLiteral("date");
    } else if (dynamic_cast<ZEFoundIdentifier *>(element.get())) {
        tint = ZEKeyColor::withAlpha(ZEKeyColor::ident(), 0.25);
        name = QStringLiteral("ident");
    } else if (dynamic_cast<ZEFoundIBAN *>(element.get())) {
        tint = ZEKeyColor::withAlpha(ZEKeyColor::iban(), 0.25);
        name = QStringLiteral("iban");
    } else {
        return; // a VAT id is current, but has no field to tint
    }
    postValueHighlightUpdate({ { QStringLiteral("name"), name }, { QStringLiteral("color"), tint },
        { QStringLiteral("defaultColor"), defaultBackgroundColor() } });
}

// Add or set is sent only for tax, as gross is always replaced. The keys are read again on click,
// so releasing Alt after entering shows the tax tint but sets the gross.
void ZEPDFDetailViewController::handleNumberMouseEnter()
{
    QVariantMap info;
    if (currentModifiers().testFlag(Qt::AltModifier)) {
        info = { { QStringLiteral("name"), QStringLiteral("tax") }, { QStringLiteral("color"), ZEKeyColor::tax() },
            { QStringLiteral("action"), isAddMode() ? QStringLiteral("add") : QStringLiteral("set") } };
    } else {
        info = { { QStringLiteral("name"), QStringLiteral("gross") },
            { QStringLiteral("color"), ZEKeyColor::withAlpha(ZEKeyColor::amount(), 0.25) } };
    }
    info.insert(QStringLiteral("defaultColor"), defaultBackgroundColor());
    postValueHighlightUpdate(info);
}

void ZEPDFDetailViewController::didMouseExit(const ZEFoundElementPtr &element)
{
    if (isPointerInsideOfButton > 0)
        --isPointerInsideOfButton;
    // Neighbouring buttons may report the new enter before the old exit. Entering A, then B, then
    // leaving A takes the count from 2 to 1 and keeps B's tint, because A is no longer current.
    if (!currentElement || currentElement != element)
        return;
    currentElement.reset();
    postValueHighlightUpdate({ { QStringLiteral("name"), QString() }, { QStringLiteral("color"), defaultBackgroundColor() },
        { QStringLiteral("defaultColor"), defaultBackgroundColor() } });
}

// Buttons that are taken away need not report an exit, so count and element are reset here. The
// clearing update goes out only if an element was current, which spares listeners needless
// repaints.
void ZEPDFDetailViewController::overlaysRemoved()
{
    const bool hadElement = currentElement != nullptr;
    isPointerInsideOfButton = 0;
    currentElement.reset();
    if (hadElement)
        postValueHighlightUpdate({ { QStringLiteral("name"), QString() }, { QStringLiteral("color"), defaultBackgroundColor() },
            { QStringLiteral("defaultColor"), defaultBackgroundColor() } });
}

void ZEPDFDetailViewController::didClick(const ZEFoundElementPtr &element)
{
    DocumentSchema *doc = shownDocument();
    if (!doc || !element)
        return;
    if (auto *number = dynamic_cast<ZEFoundNumber *>(element.get()))
        handleNumberClick(*number, *doc);
    else
        didClickRest(element);
}

// A locked document is left untouched and unsaved. The save follows either branch, so
// handleTaxClick() does not save itself.
void ZEPDFDetailViewController::handleNumberClick(const ZEFoundNumber &number, DocumentSchema &doc)
{
    if (doc.qmIsLocked())
        return;
    if (currentModifiers().testFlag(Qt::AltModifier))
        handleTaxClick(number, doc);
    else
        doc.setGross(number.decimalNumber);
    if (QmManagedObjectContext *moc = doc.context())
        moc->qmSaveAndHandleError();
}

// The library's settings come first, then the settings object in the document's context. With
// neither the list is empty, and a clicked tax is stored without a rate.
QList<double> ZEPDFDetailViewController::taxRates() const
{
    DocumentSchema *doc = shownDocument();
    SettingsSchema *settings = nullptr;
    if (auto *lib = qobject_cast<ZEBelvoraLibrary *>(library()))
        settings = lib->settingsShare();
    if (!settings && doc && doc->context())
        settings = SettingsSchema::qmSingleton(doc->context());
    return settings ? settings->qmTaxRatesList() : QList<double>();
}

// Gives the listed rate that explains the tax contained in the gross, else the computed
// percentage. Nothing is returned for NaN or unless both tax and net are above zero, which also
// rules out a division by zero at the end.
std::optional<Decimal> ZEPDFDetailViewController::rateFromGrossWithTax(
    const Decimal &gross, const Decimal &tax, const QList<double> &rates)
{
    const Decimal net = gross - tax;
    const Decimal zero;
    if (gross.isNaN() || tax.isNaN() || !(net > zero) || !(tax > zero))
        return std::nullopt;
    const Decimal hundred = Decimal::fromString(u"100");
    for (double r : rates) {
        // The shortest text that reads back as the same double gives the rate as it was entered:
        // 7.7 becomes exactly 7.7, without the binary remainder.
        const Decimal rate = Decimal::fromString(QString::number(r, 'g', QLocale::FloatingPointShortest));
        if (rate.isNaN())
            continue;
        // The tax that the rate gives on this gross, to the cent.
        const Decimal expected = (gross * rate / (hundred + rate)).rounded(2);
        // Comparing cents instead of percentages absorbs rounding. Gross 100 at 19 gives 1900 /
        // 119 = 15.97, a match; computing back from 15.97 would give 19.01 and miss the listed
        // rate.
        if (expected == tax.rounded(2))
            return rate;
    }
    // No listed rate fits: gross 110 with tax 7 leaves net 103, and 700 / 103 gives 6.80.
    return (tax * hundred / net).rounded(2);
}

void ZEPDFDetailViewController::handleTaxClick(const ZEFoundNumber &number, DocumentSchema &doc)
{
    if (!number.decimalNumber)
        return;
    Decimal tax = *number.decimalNumber;
    // With 7 stored and 12 clicked, 19 is carried on. The old tax must be read before the values
    // are removed below.
    if (isAddMode())
        tax = tax + doc.tax().value_or(Decimal());
    const Decimal gross = doc.gross().value_or(Decimal());
    const QList<double> rates = taxRates();
    const std::optional<Decimal> rate = rateFromGrossWithTax(gross, tax, rates);
    if (rate) {
        // A rate counts only if it is in the list; a merely computed one such as 6.80 falls
        // through to the plain tax.
        for (double r : rates)
            if (Decimal::fromString(QString::number(r, 'g', QLocale::FloatingPointShortest)) == *rate) {
                doc.setTaxForRate(tax, *rate);
                return;
            }
    }
    // Without a listed rate the earlier tax values are cleared first, so the new tax stands alone.
    doc.removeAllTaxValues();
    doc.setTax(tax);
}

void ZEPDFDetailViewController::didClickRest(const ZEFoundElementPtr &element)
{
    DocumentSchema *doc = shownDocument();
    if (!doc || !element)
        return;
    if (auto *date = dynamic_cast<ZEFoundDate *>(element.get())) {
        if (!doc->qmIsLocked())
            doc->setDayDate(date->date.value_or(QDateTime()));
    } else if (dynamic_cast<ZEFoundIBAN *>(element.get())) {
        doc->setValue(QStringLiteral("iban"), element->string ? QVariant(*element->string) : QVariant());
    } else if (dynamic_cast<ZEFoundVatId *>(element.get())) {
        if (ContactSchema *contact = doc->qmContact())
            contact->setValue(QStringLiteral("vatId"), element->string ? QVariant(*element->string) : QVariant());
    } else if (dynamic_cast<ZEFoundIdentifier *>(element.get())) {
        if (!doc->qmIsLocked())
            doc->setTitle(element->string.value_or(QString()));
    } else {
        // An element of another type changes nothing, so it leaves before the save.
        return;
    }
    if (QmManagedObjectContext *moc = doc->context())
        moc->qmSaveAndHandleError();
}

// Refuses the drop without a document or when it is locked; otherwise the data is read for the
// shown document's uid and that result is returned.
bool ZEPDFDetailViewController::performDrop(const QMimeData *data)
{
    DocumentSchema *doc = shownDocument();
    if (!doc || doc->qmIsLocked())
        return false;
    return PasteboardHelper::shared()->read(data, qobject_cast<ZEBelvoraLibrary *>(library()), doc->uid());
}
