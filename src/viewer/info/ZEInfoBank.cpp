/*
 * Shows a document's IBAN and starts its payment by the method saved in the defaults. A click on
 * the button or on a menu entry goes through doPayment with the reason rendered from the template,
 * while a qm_shouldPerformPayment notification brings its own reason; both meet in performPayment,
 * which writes a transfer file, shows a QR code or opens a URL. Payment data is read anew through
 * values(), so a payment uses the document's present state. File dialog, alerts, settings jump,
 * URL opener and defaults sit in process-wide slots that all panels share and that can be replaced
 * from outside.
 */
#include "viewer/info/ZEInfoBank.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "platform/qrcode/QmQRCode.h"
#include "uikit/ZEControls.h"
#include "uikit/ZEFieldBinding.h"
#include "uikit/ZEIBANTextField.h"
#include "uikit/ZELocalization.h"
#include "viewer/info/ZEInfoSimplePanels.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
const QString kPayAppKey = QStringLiteral("ZEPrefPayAppID");

// Not owned: whoever sets a pointer keeps it alive until it is replaced. Null selects the standard
// defaults.
QmDefaults *&defaultsSlot()
{
    static QmDefaults *slot = nullptr;
    return slot;
}

std::function<QString(QWidget *)> &chooserSlot()
{
    static std::function<QString(QWidget *)> chooser = [](QWidget *parent) {
        return QFileDialog::getSaveFileName(parent, QString(), qmLocalized(QStringLiteral("sepa")) + QStringLiteral(".xml"),
            QStringLiteral("XML (*.xml)"));
    };
    return chooser;
}

// Title and text are localisation keys, translated in here; a replacement receives the bare keys.
std::function<void(QWidget *, const QString &, const QString &)> &alertSlot()
{
    static std::function<void(QWidget *, const QString &, const QString &)> alert
        = [](QWidget *parent, const QString &title, const QString &text) {
              QMessageBox::warning(parent, qmLocalized(title), qmLocalized(text));
          };
    return alert;
}

// May be set to an empty function: the setup alert checks before the call, and its button then
// merely closes the alert.
std::function<void(QWidget *)> &openSettingsSlot()
{
    static std::function<void(QWidget *)> open = [](QWidget *) {
        QmNotificationCenter::defaultCenter().post(
            qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), QStringLiteral("settings") } });
    };
    return open;
}

std::function<bool(const QUrl &)> &openerSlot()
{
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

QString methodTitle(const QString &method)
{
    if (method == QLatin1String("sepa"))
        return qmLocalized(QStringLiteral("SEPA"));
    if (method == QLatin1String("sepa_qr"))
        return qmLocalized(QStringLiteral("SEPA QR Code"));
    return method == QLatin1String("ifinance") ? QStringLiteral("iFinance") : QStringLiteral("Banking");
}

QIcon methodIcon(const QString &method)
{
    if (method == QLatin1String("sepa_qr"))
        return QIcon::fromTheme(QStringLiteral("view-barcode-qr"), QIcon::fromTheme(QStringLiteral("insert-image")));
    if (method == QLatin1String("sepa"))
        return QIcon::fromTheme(QStringLiteral("document-save"));
    return QIcon::fromTheme(QStringLiteral("x-office-spreadsheet"), QIcon::fromTheme(QStringLiteral("go-next")));
}
} // namespace

ZEInfoBank::ZEInfoBank(QWidget *parent, QObject *library)
    : QmInfoPanel(parent, library)
{
    setObjectName(QStringLiteral("ZEInfoBank"));
    QVBoxLayout *layout = qmInfoPanelLayout(this, QStringLiteral("info.bank"));
    auto *row = new QHBoxLayout;
    m_iban = new ZEIBANTextField(this);
    m_iban->setObjectName(QStringLiteral("ibanField"));
    m_pay = new QToolButton(this);
    m_pay->setObjectName(QStringLiteral("payButton"));
    m_pay->setText(qmLocalized(QStringLiteral("info.pay")));
    m_pay->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pay->setPopupMode(QToolButton::MenuButtonPopup);
    row->addWidget(m_iban, 1);
    row->addWidget(m_pay);
    layout->addLayout(row);
    setFixedHeight(57);
    // The reader gives an invalid value for a missing IBAN, so the field stays empty and its
    // placeholder can show the contact's. The writer stores "de89 3704" as "DE893704" and an
    // emptied field as no value, which brings the contact's IBAN back into force through
    // QmPaymentValues.
    auto *binding = new ZEFieldBinding(
        m_iban, [this]() -> QVariant {
            DocumentSchema *doc = document();
            const QString own = doc ? doc->stringValue(QStringLiteral("iban")) : QString();
            return own.isEmpty() ? QVariant() : QVariant(own);
        },
        [this](const QVariant &value) {
            DocumentSchema *doc = document();
            // Where money goes is part of the finalized document.
            if (!doc || doc->qmIsLocked())
                return;
            const QString text = value.toString().remove(QLatin1Char(' ')).toUpper();
            doc->setValue(QStringLiteral("iban"), text.isEmpty() ? QVariant() : QVariant(text));
            saveContext();
        });
    connect(this, &QmViewControllerBase::representedObjectChanged, binding, &ZEFieldBinding::refresh);
    addLockedControl(m_iban);
    connect(m_pay, &QToolButton::clicked, this, &ZEInfoBank::doPayment);

    // One popover, owned by the panel, serves every call of showPaymentQRCode. As a Qt::Popup it
    // is a window of its own that closes on a click outside.
    m_popover = new QFrame(this, Qt::Popup);
    m_popover->setObjectName(QStringLiteral("qrPopover"));
    m_popover->setFrameShape(QFrame::StyledPanel);
    auto *popLayout = new QVBoxLayout(m_popover);
    m_qrLabel = new QLabel(m_popover);
    m_qrLabel->setAlignment(Qt::AlignCenter);
    m_qrNote = new QLabel(m_popover);
    m_qrNote->setWordWrap(true);
    m_qrNote->setMaximumWidth(260);
    popLayout->addWidget(m_qrLabel);
    popLayout->addWidget(m_qrNote);
}

void ZEInfoBank::setDefaults(QmDefaults *defaults)
{
    defaultsSlot() = defaults;
}

QmDefaults &ZEInfoBank::defaults()
{
    return defaultsSlot() ? *defaultsSlot() : QmDefaults::standard();
}

void ZEInfoBank::setSaveFileChooser(std::function<QString(QWidget *)> chooser)
{
    chooserSlot() = std::move(chooser);
}

void ZEInfoBank::setAlertPresenter(std::function<void(QWidget *, const QString &, const QString &)> alert)
{
    alertSlot() = std::move(alert);
}

void ZEInfoBank::setOpenSettingsHandler(std::function<void(QWidget *)> handler)
{
    openSettingsSlot() = std::move(handler);
}

void ZEInfoBank::setUrlOpener(std::function<bool(const QUrl &)> opener)
{
    openerSlot() = std::move(opener);
}

QString ZEInfoBank::chosenMethod() const
{
    return defaults().stringValue(kPayAppKey);
}

// An empty method drops the saved choice; setupMenu then saves the first method as soon as the
// methods are known, so the choice falls back to a default instead of staying empty.
void ZEInfoBank::chooseMethod(const QString &method)
{
    if (method.isEmpty())
        defaults().remove(kPayAppKey);
    else
        defaults().setValue(kPayAppKey, method);
    setupMenu();
}

QString ZEInfoBank::iban() const
{
    return values().creditorIBAN;
}

QmPaymentValues ZEInfoBank::values() const
{
    return QmPaymentValues::forDocument(document(), settings());
}

void ZEInfoBank::setupMenu()
{
    // iban() gives the document's own IBAN when there is one; the placeholder is then hidden
    // behind the field's text and matters only when it is the contact's.
    const QString contactIban = iban();
    m_iban->setPlaceholderText(contactIban.isEmpty() ? qmLocalized(QStringLiteral("IBAN")) : contactIban);
    // Until the banking applications are known the menu offers the methods that need none, and the
    // saved choice stays as it is.
    QPointer<ZEInfoBank> self(this);
    // The look-up may end after the panel is gone, hence the guarded pointer. If the panel still
    // exists, this second run finds the methods known.
    const std::optional<QStringList> known = qmPaymentMethodsOrLater([self] {
        if (self)
            self->setupMenu();
    });
    m_methods = known.value_or(QStringList { QStringLiteral("sepa"), QStringLiteral("sepa_qr") });
    const QString saved = chosenMethod();
    // A saved method that is no longer offered gives way to the first one: with "ifinance" saved
    // and only "sepa" and "sepa_qr" known, "sepa" is stored.
    if (known && !m_methods.contains(saved) && !m_methods.isEmpty())
        defaults().setValue(kPayAppKey, m_methods.first());
    // Read again because the step above may just have replaced it. While the look-up runs and
    // nothing is saved, the first method serves for icon and tooltip only and is not stored.
    const QString chosen = known || !saved.isEmpty() ? chosenMethod() : m_methods.first();
    auto *menu = new QMenu(m_pay);
    for (const QString &method : std::as_const(m_methods)) {
        QAction *action = menu->addAction(methodIcon(method), methodTitle(method));
        action->setData(method);
        connect(action, &QAction::triggered, this, [this, method] {
            chooseMethod(method);
            doPayment();
        });
    }
    QMenu *old = m_pay->menu();
    m_pay->setMenu(m_methods.size() > 1 ? menu : nullptr);
    if (m_methods.size() <= 1)
        menu->deleteLater();
    // This call may come from an action of the old menu, whose handler runs chooseMethod, so the
    // menu must outlive the call; deleting it at once would destroy the sender during its signal.
    if (old)
        old->deleteLater();
    m_pay->setPopupMode(m_methods.size() > 1 ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
    m_pay->setIcon(methodIcon(chosen));
    m_pay->setToolTip(methodTitle(chosen));
}

void ZEInfoBank::addRepresentedObjectObservers()
{
    m_token = QmNotificationCenter::defaultCenter().addObserver(qm_shouldPerformPayment, this, [this](const QmNotification &n) {
        // Only a string starts a payment; a notification without a "purpose" is ignored instead of
        // paying with an empty reason.
        const QVariant reason = n.userInfo.value(QStringLiteral("purpose"));
        if (reason.typeId() == QMetaType::QString)
            performPayment(reason.toString());
    });
    setupMenu();
    QmInfoPanel::addRepresentedObjectObservers();
}

void ZEInfoBank::removeRepresentedObjectObservers()
{
    QmNotificationCenter::defaultCenter().removeObserver(m_token);
    m_token = 0;
    QmInfoPanel::removeRepresentedObjectObservers();
}

void ZEInfoBank::refresh()
{
    const QString contactIban = iban();
    m_iban->setPlaceholderText(contactIban.isEmpty() ? qmLocalized(QStringLiteral("IBAN")) : contactIban);
    // Text the user is still typing is left alone; just the placeholder follows the document then.
    if (!(m_iban->hasFocus() && m_iban->isModified())) {
        DocumentSchema *doc = document();
        m_iban->setValue(doc && !doc->stringValue(QStringLiteral("iban")).isEmpty() ? QVariant(doc->stringValue(QStringLiteral("iban"))) : QVariant());
    }
}

void ZEInfoBank::doPayment()
{
    performPayment(values().templateReason);
}

void ZEInfoBank::performPayment(const std::optional<QString> &rawReason)
{
    // Filtered ahead of the branches, so no builder gets the raw text; a reason without visible
    // characters becomes none.
    const std::optional<QString> reason = qmSepaCharacterFilter(rawReason);
    const QString method = chosenMethod();
    if (method.isEmpty()) {
        openURL(QUrl(QStringLiteral("https://belvora.app/help?ref=app#banking")));
        return;
    }
    DocumentSchema *doc = document();
    if (!doc)
        return;
    // Compared whole, since "sepa_qr" also starts with "sepa" and a prefix test would catch it
    // here.
    if (method == QLatin1String("sepa")) {
        paymentWithSEPA(reason);
    } else if (method.startsWith(QLatin1String("sepa_qr"))) {
        showPaymentQRCode();
    } else if (method.startsWith(QLatin1String("ifinance"))) {
        openURL(qmIFinanceURL(values(), reason));
    } else {
        // Every other identifier is treated as "bank".
        openURL(qmBankingURL(values(), reason, doc->grossString()));
    }
}

void ZEInfoBank::openURL(const QUrl &url)
{
    if (!url.isValid())
        return;
    qmLog().debug(QStringLiteral("Starting payment request with URL: ") + qmMaskedIBANs(url.toString()));
    openerSlot()(url);
}

void ZEInfoBank::paymentWithSEPA(const std::optional<QString> &reason)
{
    // The XML is built before the file dialog, so the user is asked for a path only when there is
    // something to write.
    const QmSepaFile file = qmSepaTransferXml(values(), reason);
    switch (file.problem) {
    case QmPaymentProblem::debtorMissing: {
        // A sheet on the window whose one button leads to where the missing values are set.
        auto *alert = new QMessageBox(QMessageBox::Warning, qmLocalized(QStringLiteral("SEPA Setup")),
            qmLocalized(QStringLiteral("bank.sepa.requiredFieldsHint")), QMessageBox::NoButton, window());
        alert->setObjectName(QStringLiteral("sepaSetupAlert"));
        QPushButton *open = alert->addButton(qmLocalized(QStringLiteral("Open settings")), QMessageBox::AcceptRole);
        alert->setWindowModality(Qt::WindowModal);
        // open() below returns without waiting, so the box lives on the heap and deletes itself
        // when closed.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QWidget> owner = window();
        connect(open, &QPushButton::clicked, alert, [owner] {
            if (openSettingsSlot())
                openSettingsSlot()(owner);
        });
        alert->open();
        return;
    }
    case QmPaymentProblem::creditorIBANMissing:
        alertSlot()(window(), QStringLiteral("IBAN is missing"), QStringLiteral("bank.iban.requiredForSepa"));
        return;
    case QmPaymentProblem::amountMissing:
        alertSlot()(window(), QStringLiteral("Amount is missing"), QStringLiteral("bank.amount.required"));
        return;
    default:
        break;
    }
    if (file.xml.isEmpty())
        return;
    qmLog().debug(QStringLiteral("Result XML: ") + qmMaskedIBANs(file.xml));
    const QString path = chooserSlot()(window());
    if (path.isEmpty())
        return;
    // An exception must not travel into Qt's event loop, from which this handler runs; a failed
    // write is logged and the panel goes on.
    try {
        qmWriteFileAtomic(path, file.xml.toUtf8());
    } catch (const std::exception &e) {
        qmLog().userWarn(QStringLiteral("#bank cannot write %1: %2").arg(path, QString::fromUtf8(e.what())));
    }
}

void ZEInfoBank::showPaymentQRCode()
{
    // Dropped first: without a payload the popover would otherwise show the code of an earlier
    // payment.
    m_image = QImage();
    QmPaymentProblem problem = QmPaymentProblem::none;
    const std::optional<QString> payload = qmEpcPayload(values(), &problem);
    if (payload)
        m_image = qmQRCodeImage(payload->toUtf8(), QmQRErrorCorrection::medium, 4, 4);
    m_qrLabel->setPixmap(m_image.isNull() ? QPixmap() : QPixmap::fromImage(m_image));
    // Without a code the popover opens all the same and the note tells why. An otherwise payable
    // USD document gives no payload, an empty pixmap and the "bank.qr.noEuro" text; a problem of
    // none gives an empty note, which is hidden.
    m_qrNote->setText(problem == QmPaymentProblem::notEuro        ? qmLocalized(QStringLiteral("bank.qr.noEuro"))
            : problem == QmPaymentProblem::amountMissing          ? qmLocalized(QStringLiteral("bank.amount.required"))
            : problem == QmPaymentProblem::creditorIBANMissing    ? qmLocalized(QStringLiteral("IBAN is missing"))
                                                                  : QString());
    m_qrNote->setVisible(!m_qrNote->text().isEmpty());
    // A popup is a top-level window, so the button's rectangle is converted to global coordinates.
    qmPlacePopup(m_popover, m_pay, QRect(m_pay->mapToGlobal(QPoint(0, 0)), m_pay->size()));
    m_popover->show();
}
