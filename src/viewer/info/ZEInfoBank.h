#pragma once

#include "viewer/info/QmInfoPanel.h"
#include "viewer/info/ZEBankPayment.h"

#include <QImage>

#include <functional>

class QFrame;
class QLabel;
class QmDefaults;
class QToolButton;
class ZEIBANTextField;
struct QmNotification;

// The bank panel: the creditor's IBAN (the document's; its contact's shows as placeholder) and the
// pay button with the chosen payment method (the application default `ZEPrefPayAppID`): a banking
// application through its URL scheme, a SEPA transfer file, or an EPC payment code in a popup.
// The methods menu shows when there is more than one method. "Payment with purpose" of the PDF
// pane (qm_shouldPerformPayment with a text) pays with that text as reason.
//
// Banking URLs and the filled XML are logged at debug level with IBANs masked. GUI thread only.
class ZEInfoBank : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit ZEInfoBank(QWidget *parent = nullptr, QObject *library = nullptr);

    // The defaults holding the chosen method (the standard ones unless a test sets its own).
    static void setDefaults(QmDefaults *defaults);
    static QmDefaults &defaults();
    // What the panel asks of the desktop; tests replace them.
    static void setSaveFileChooser(std::function<QString(QWidget *parent)> chooser);
    static void setAlertPresenter(std::function<void(QWidget *parent, const QString &titleKey, const QString &textKey)> alert);
    static void setUrlOpener(std::function<bool(const QUrl &url)> opener);
    // "Open settings" of the SEPA set-up alert (the debtor's name and IBAN are missing): by default
    // it asks the sidebar for the library settings; the program also picks their banking tab.
    static void setOpenSettingsHandler(std::function<void(QWidget *window)> handler);

    QStringList methods() const { return m_methods; }
    QString chosenMethod() const;
    void chooseMethod(const QString &method);
    QString iban() const;
    ZEIBANTextField *ibanField() const { return m_iban; }
    QToolButton *payButton() const { return m_pay; }
    QFrame *qrPopover() const { return m_popover; }
    QImage image() const { return m_image; }

    // Pays with the template reason (the pay button) or the given reason.
    void doPayment();
    void performPayment(const std::optional<QString> &reason);

protected:
    void refresh() override;
    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;

private:
    void setupMenu();
    void paymentWithSEPA(const std::optional<QString> &reason);
    void showPaymentQRCode();
    void openURL(const QUrl &url);
    QmPaymentValues values() const;

    ZEIBANTextField *m_iban;
    QToolButton *m_pay;
    QFrame *m_popover;
    QLabel *m_qrLabel;
    QLabel *m_qrNote;
    QImage m_image;
    QStringList m_methods;
    quint64 m_token = 0;
};
