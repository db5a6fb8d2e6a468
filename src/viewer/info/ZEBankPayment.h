#pragma once

#include "foundation/Decimal.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class DocumentSchema;
class SettingsSchema;

// What a payment of one document needs, read once from the document and the library.
struct QmPaymentValues {
    QString creditorName; // the contact's title (may be empty)
    QString creditorIBAN; // the document's IBAN, else its contact's
    std::optional<Decimal> gross;
    QString currency; // the document's, else the default currency
    QString defaultCurrency;
    QString debtorName, debtorIBAN, debtorBIC;
    bool hasDebtorBIC = false; // the setting exists (an empty value stays empty)
    QString templateReason; // sTemplateBankReason rendered for the document

    static QmPaymentValues forDocument(const DocumentSchema *doc, const SettingsSchema *settings);
};

// The characters a SEPA transfer carries: every other character (line feeds and tabs included)
// becomes one blank. None when nothing visible is left.
std::optional<QString> qmSepaCharacterFilter(const std::optional<QString> &text);

// A name as a SEPA transfer carries it: letters outside the SEPA characters by their base letter
// ("Łódź" "Lódz", "Søren" "Soren"), what has none (other scripts, emoji, controls) left out,
// blanks collapsed; empty when nothing is left.
QString qmSepaName(const QString &name);
// An IBAN or BIC as the transfer writes it: blanks removed, capital letters ("de89 3704" "DE893704").
QString qmSepaIdentifier(const QString &text);

// XML text with & < > " ' escaped.
QString qmXmlEscaped(const QString &text);
// The amount with a period and two fraction digits ("1234.50").
QString qmAmountWithPeriod(const Decimal &amount);
// IBANs in the text with all but their country code and last four characters masked (for logs).
QString qmMaskedIBANs(const QString &text);
// Replaces every "__NAME__" of the map in one pass: inserted values are never expanded again.
QString qmFillPlaceholders(const QString &templ, const QHash<QString, QString> &values);

// Why a payment cannot be made; the texts are localisation keys of the alerts.
enum class QmPaymentProblem { none, debtorMissing, creditorIBANMissing, amountMissing, notEuro };

struct QmSepaFile {
    QString xml;
    QmPaymentProblem problem = QmPaymentProblem::none;
};

// The SEPA credit transfer of the values (template: the Swiss one when the default currency is
// "CHF"): four fresh ids, names in SEPA characters (qmSepaName) cut to 70 and the reason to 140
// characters, IBANs and BIC by qmSepaIdentifier, values escaped. Refused without debtor name
// (after qmSepaName) and IBAN, without creditor IBAN, or without a gross above 0.
QmSepaFile qmSepaTransferXml(const QmPaymentValues &values, const std::optional<QString> &reason,
    const QDateTime &now = QDateTime::currentDateTime());
// The template resource for a default currency.
QString qmSepaTemplate(const QString &defaultCurrency);

// The EPC payment code's text (BCD, 002, UTF-8, SCT, BIC, name, IBAN, EUR amount, reason cut to
// 69 characters), or none with the problem when the values cannot make one: no IBAN, no gross
// above 0 (or above 999999999.99), or another currency than EUR.
std::optional<QString> qmEpcPayload(const QmPaymentValues &values, QmPaymentProblem *problem = nullptr);

// The four 35-character reason lines of the banking URL: the first 140 characters split at line
// feeds, each part cut into pieces while what remains has at least 2 visible characters.
QStringList qmBankReasonLines(const std::optional<QString> &reason);
// "bank://singlepayment?name=..&iban=..&amount=..&reason1..4" and
// "ifinance://transfer?creditorname=..&iban=..&amount=..[&remittancetext=..]". Keys and values
// are percent-encoded except the unreserved characters, so a name can never add a key.
QUrl qmBankingURL(const QmPaymentValues &values, const std::optional<QString> &reason, const QString &localizedAmount);
QUrl qmIFinanceURL(const QmPaymentValues &values, const std::optional<QString> &reason);

// The payment methods: installed banking handlers ("bank", "ifinance": an application registered
// for x-scheme-handler/bank or /ifinance), then "sepa" and "sepa_qr".
QStringList qmPaymentMethods();
// The same without waiting, for the GUI thread: the methods when the handlers are known; otherwise
// none yet, and the handlers are looked up on a worker thread, after which `whenKnown` runs on the
// GUI thread.
std::optional<QStringList> qmPaymentMethodsOrLater(std::function<void()> whenKnown = {});
// Whether some application handles the URL scheme (xdg-mime query default x-scheme-handler/...).
// Looked up once per process; blocks while it runs (not on the GUI thread).
bool qmHasSchemeHandler(const QString &scheme);
// Replaces the look-up (tests), which then answers at once; an empty function restores it. Either
// forgets the answers looked up so far.
void qmSetSchemeHandlerLookup(std::function<bool(const QString &scheme)> lookup);
