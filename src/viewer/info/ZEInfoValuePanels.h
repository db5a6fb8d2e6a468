#pragma once

#include "model/DocumentSchema.h"
#include "model/QmSafeArrayController.h"
#include "viewer/info/QmInfoPanel.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>

class DateTextField;
class QLabel;
#include "model/QmSafeArrayController.h"
class QPushButton;
class QWidget;
class ZEComboBox;
class ZEFieldBinding;
class ZEPopUpButton;
class ZETagsField;
class ZETextField;
struct QmNotification;

// The panels that edit the document's values. Every write checks the lock first; editing controls
// follow it (tags, notes and the payment date stay editable on a locked document).

// The document date, with a calendar popup: picking another day than the one shown when the popup
// opened sets that day and closes it; picking the same day does nothing. Tinted for a found "date".
class InfoDate : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit InfoDate(QWidget *parent = nullptr, QObject *library = nullptr);
    DateTextField *dateTextField() const { return m_field; }
    void popoverWillShow();
    void datePickerChanged(const QDate &day);
    void handleColor(const QmNotification &notification);

protected:
    void refresh() override;
    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;

private:
    DateTextField *m_field;
    ZEFieldBinding *m_binding;
    QDateTime m_originalDate;
    quint64 m_token = 0;
};

// The payment date. A click opens a popup whose calendar starts on today; the picked day is held
// until one of the commits: the calendar's activation (the picked day), "Document date" (enabled
// when the document has a date) or "Today" (midnight today). Closing the popup otherwise discards it.
class InfoPayment : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit InfoPayment(QWidget *parent = nullptr, QObject *library = nullptr);
    DateTextField *textField() const { return m_field; }
    QPushButton *documentDateButton() const { return m_documentDate; }
    QPushButton *todayButton() const { return m_today; }
    QDateTime tempDateValue() const { return m_temp; }
    void setTempDateValue(const QDateTime &value) { m_temp = value; }
    void openPaymentPopover();
    void doCalendarAction();
    void doSetDate();
    void doSetToday();

protected:
    void refresh() override;

private:
    DateTextField *m_field;
    ZEFieldBinding *m_binding;
    QPushButton *m_documentDate;
    QPushButton *m_today;
    QDateTime m_temp;
};

// Contact or category: a combo box over the library's active records of that kind. Committing a
// title assigns the record with that title (case and diacritics ignored, archived ones included) or
// a new one; an empty category text changes nothing, an empty contact text clears the contact.
// A locked document keeps both.
class ZEInfoRecordPanel : public QmInfoPanel
{
    Q_OBJECT
public:
    enum class Kind { contact, category };
    ZEInfoRecordPanel(Kind kind, QWidget *parent, QObject *library);
    ZEComboBox *comboBox() const { return m_combo; }
    QmSafeArrayController *arrayController() const { return m_controller; }
    void doSetValue(const QString &text);

protected:
    void refresh() override;
    void addRepresentedObjectObservers() override;

private:
    Kind m_kind;
    ZEComboBox *m_combo;
    QPointer<QmSafeArrayController> m_controller;
};

class ZEInfoContact : public ZEInfoRecordPanel
{
    Q_OBJECT
public:
    explicit ZEInfoContact(QWidget *parent = nullptr, QObject *library = nullptr)
        : ZEInfoRecordPanel(Kind::contact, parent, library)
    {
    }
};

class ZEInfoCategory : public ZEInfoRecordPanel
{
    Q_OBJECT
public:
    explicit ZEInfoCategory(QWidget *parent = nullptr, QObject *library = nullptr)
        : ZEInfoRecordPanel(Kind::category, parent, library)
    {
    }
};

// The tags as chips, completed from the library's active tags (prefix, case and diacritics
// ignored). Titles become tag records through the "QmTagsTransformer" rule: the tag of exactly that
// title, else a new one (via "transformer"). The panel is max(41, chips + 2) + 36 points high.
class ZEInfoTags : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit ZEInfoTags(QWidget *parent = nullptr, QObject *library = nullptr);
    ZETagsField *tokenField() const { return m_field; }
    QStringList completions(const QString &prefix) const;
    void setTitles(const QStringList &titles);
    void fitHeight();

protected:
    void refresh() override;

private:
    ZETagsField *m_field;
};

// Gross with its currency, net, and for a foreign currency the amount in the default currency:
// 57 points high, 83 with the converted row, and higher by the lines of the reason why there is no
// converted amount. Editing the converted amount sets the rate amount / gross (both above 0) and
// clears the rate's date. Everything follows the lock.
class ZEInfoGross : public QmInfoPanel
{
    Q_OBJECT
public:
    explicit ZEInfoGross(QWidget *parent = nullptr, QObject *library = nullptr);
    ZETextField *grossTextField() const { return m_gross; }
    ZETextField *netTextField() const { return m_net; }
    ZETextField *amountTextField() const { return m_amount; }
    ZEPopUpButton *currencyButton() const { return m_currency; }
    QLabel *detailsLabel() const { return m_details; } // the rate beside the converted amount
    QLabel *reasonLabel() const { return m_reason; } // why there is none, below it
    // The edited converted amount becomes the document's `amount` and a new rate.
    void setAmount(const QVariant &value);
    void doSetAmount();
    void setCurrency(const QString &code);
    void handleColor(const QmNotification &notification);

protected:
    void refresh() override;
    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateHeight();
    QString missingRateReason() const;

    ZETextField *m_gross;
    ZETextField *m_net;
    ZETextField *m_amount;
    ZEPopUpButton *m_currency;
    QWidget *m_amountRow;
    QLabel *m_amountLabel;
    QLabel *m_details;
    QLabel *m_reason;
    ZEFieldBinding *m_grossBinding;
    ZEFieldBinding *m_amountBinding;
    quint64 m_token = 0;
    bool m_loadingCurrencies = false;
};

// One row per tax rate of the library (at most 100 rows; the view is sized for all rates): a
// button with the rate ("19 %", thin space) that sets the whole tax at that rate, the amount at that
// rate and the currency. Ending an edit writes every rate's amount and the tax total (the sum of
// all details, those of rates no longer listed included).
class ZEInfoTaxValues : public QmInfoPanel
{
    Q_OBJECT
public:
    static constexpr int kMaxRows = 100;
    static constexpr int kRowHeight = 26;

    explicit ZEInfoTaxValues(QWidget *parent = nullptr, QObject *library = nullptr);
    int rowCount() const;
    QList<double> rates() const;
    ZETextField *valueField(int row) const;
    QPushButton *rateButton(int row) const;
    // The currency beside the amount: the document's currency code, kept current.
    QLabel *currencyLabel(int row) const;
    QLabel *sumLabel() const { return m_sumLabel; }
    ZETextField *textField() const { return m_total; }
    void setLocalTax(const QmAmount &amount, double rate);
    QmAmount localTax(double rate) const;
    void doRefreshTaxes();
    void doQuickSet(int tag);
    // The rows for a list of rates (the build for a document uses the library's).
    void buildRows(const QList<double> &rates);
    void handleColor(const QmNotification &notification);

protected:
    void refresh() override;
    void addRepresentedObjectObservers() override;
    void removeRepresentedObjectObservers() override;

private:
    void build();
    void reloadLocalValues();

    QWidget *m_container;
    QLabel *m_sumLabel;
    ZETextField *m_total;
    QList<double> m_rates;
    QHash<QString, Decimal> m_localTaxValues;
    QList<QWidget *> m_rows;
    quint64 m_token = 0;
};
