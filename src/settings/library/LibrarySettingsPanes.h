#pragma once

// The panes of the library settings: one per tab, each made anew when its tab is shown, with the
// library (held weakly) and the observed settings records of the frame (which outlive the pane).
// Every control edits one attribute at once; there is no apply step. GUI thread.

#include "foundation/Decimal.h"
#include "foundation/ZEToken.h"
#include "uikit/QmViewController.h"

#include <QPointer>
#include <QWidget>

#include <QLocale>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class QmFlowLayout;
class QmObservedValues;
class QmSettingsRecord;
class UserLogStore;
class ZEBelvoraLibrary;
class ZETokenSettingsField;
class ZETokenSettingsReadOnlyField;
struct UserLogEntry;

// A template field over a stored template attribute: shows it (an unreadable one as empty) and
// writes the field's stored form on each edit; a template that is shown and not edited keeps its
// stored text byte for byte.
void qmBindTemplate(ZETokenSettingsField *field, QmObservedValues *values, const QString &key);

// The fixed uids of the three document directions.
inline const QString kDoctypeDebitUID = QStringLiteral("10c5d0c5d0c5d0c5d0c5d0c5d0c5d0c5");
inline const QString kDoctypeCreditUID = QStringLiteral("00c5d0c5d0c5d0c5d0c5d0c5d0c5d0c5");
inline const QString kDoctypeDocumentUID = QStringLiteral("d0c5d0c5d0c5d0c5d0c5d0c5d0c5d0c5");

// The default currency as shown: sCurrency, else the locale's, else "USD".
QString qmShownLibraryCurrency(const QVariant &stored, const QLocale &locale);
// sDefaultDoctype as a segment raw value (0 debit, 1 credit, 2 document): document and credit
// uids exactly, anything else debit.
int qmDoctypeSegmentOfStored(const QVariant &stored);
QString qmDoctypeStoredOfSegment(int segment);

// A reference counter text: a whole signed 64-bit decimal number ("+" or "-" then digits only),
// none otherwise (empty, other characters, overflow).
std::optional<qint64> qmParseReferenceCounter(const QString &text);

// A typed tax rate: "," read as ".", "%" dropped, then read as a number; accepted above 0 and up
// to 100. None otherwise.
std::optional<Decimal> qmParseTypedTaxRate(const QString &text);

// General tab: device title, revision safety, duplicates, exchange rates, currency, tax rates,
// document type, feature recognition, and the reference number.
class GeneralSettingsView : public QWidget
{
    Q_OBJECT
public:
    GeneralSettingsView(ZEBelvoraLibrary *library, QmSettingsRecord *settings, QmSettingsRecord *locals,
        QWidget *parent = nullptr);
};

// The rate chips with their remove buttons and the entry chip.
class TaxRatesSettingsView : public QWidget
{
    Q_OBJECT
public:
    TaxRatesSettingsView(QmSettingsRecord *settings, QWidget *parent = nullptr);
    QLineEdit *entryField() const { return m_entry; }
    // Adds the entry's rate (the text stays when it is refused) / removes a key.
    void addTypedRate();
    void removeRate(const QString &key);
    // The chips' keys in display order (ascending rate).
    QStringList shownKeys() const;

private:
    void rebuild();
    QmSettingsRecord *m_settings;
    QmFlowLayout *m_flow;
    QWidget *m_entryChip;
    QLineEdit *m_entry;
    QList<QWidget *> m_chips;
};

// The reference template with its palette (counter, current date) and reset.
class ZESettingsReference : public QmViewController
{
    Q_OBJECT
public:
    ZESettingsReference(ZEBelvoraLibrary *library, QmSettingsRecord *settings, QWidget *parent = nullptr);
    ZETokenSettingsReadOnlyField *referenceSamples() const { return m_samples; }
    ZETokenSettingsField *templateField() const { return m_field; }
    QString tooltip() const;
    // Writes the default reference template (nothing without an open library).
    void doReset();

private:
    ZETokenSettingsReadOnlyField *m_samples;
    ZETokenSettingsField *m_field;
};

// Properties tab: significant date, journal, financial year, the ten shown properties.
class PropertiesSettingsView : public QWidget
{
    Q_OBJECT
public:
    PropertiesSettingsView(QmSettingsRecord *settings, QWidget *parent = nullptr);
};

// Banking tab: the debtor's name, IBAN and BIC, stored as typed.
class SepaSettingsView : public QWidget
{
    Q_OBJECT
public:
    SepaSettingsView(QmSettingsRecord *settings, QWidget *parent = nullptr);
};

// The six templates with their resets and the palette of thirteen tokens.
class ZESettingsExport : public QmViewController
{
    Q_OBJECT
public:
    struct Template {
        QString key; // attribute
        QString titleKey; // row text
        QString action; // reset button's object name
        QString (*defaultTemplate)();
    };
    static const QList<Template> &templates();
    // The palette's elements: the thirteen tokens with one blank between each two.
    static ZETemplate paletteTemplate();

    ZESettingsExport(ZEBelvoraLibrary *library, QmSettingsRecord *settings, QWidget *parent = nullptr);
    ZETokenSettingsReadOnlyField *tokenTemplateField() const { return m_palette; }
    ZETokenSettingsField *field(const QString &key) const;
    QString tooltip() const;
    // Writes the default of one template attribute (nothing without an open library).
    void reset(const QString &key);

private:
    ZETokenSettingsReadOnlyField *m_palette;
};

class TemplatesSettingsView : public QWidget
{
    Q_OBJECT
public:
    TemplatesSettingsView(ZEBelvoraLibrary *library, QmSettingsRecord *settings, QWidget *parent = nullptr);
    ZESettingsExport *controller() const { return m_controller; }

private:
    ZESettingsExport *m_controller;
};

// Watched-folders tab: the explanation and this device's watched folders (the tracked-folders
// pane, or what a factory installed for tests makes).
class ObservedFoldersSettingsView : public QWidget
{
    Q_OBJECT
public:
    using PaneFactory = std::function<QWidget *(ZEBelvoraLibrary *library)>;
    static void setPaneFactory(PaneFactory factory);
    explicit ObservedFoldersSettingsView(ZEBelvoraLibrary *library, QWidget *parent = nullptr);
};

enum class UserLogFilter { all = 0, warnAndError = 1, errorOnly = 2 };
QString userLogFilterRaw(UserLogFilter filter);
std::optional<UserLogFilter> userLogFilterFromRaw(const QString &raw);
QString userLogFilterTitle(UserLogFilter filter);
std::optional<int> userLogFilterMinimumLevel(UserLogFilter filter); // a UserLogLevel value

// Log tab: the library's user log with filter, clear, verify and support.
class LogSettingsView : public QWidget
{
    Q_OBJECT
public:
    // What the support button does (the application installs it); nothing without.
    static void setSupportHandler(std::function<void()> handler);

    LogSettingsView(ZEBelvoraLibrary *library, UserLogStore *logStore, QWidget *parent = nullptr);

    UserLogFilter filter() const { return m_filter; }
    void setFilter(UserLogFilter filter);
    // The shown entries' messages and time stamps, top to bottom.
    QStringList shownMessages() const;
    QStringList shownTimeStamps() const;
    // The rows' help links (an invalid URL where a row has none).
    QList<QUrl> shownLinks() const;
    bool showsEmptyText() const;
    QToolButton *clearButton() const { return m_clear; }
    // Queues one integrity check on the import queue (nothing without library or import module).
    void verify();
    void contactSupport();
    void clear();

    // The time stamp of the entry at `index` of a filtered list: the full date at index 0 and
    // wherever the day differs from the entry above, else the time alone.
    static QString timeStamp(const std::vector<UserLogEntry> &entries, size_t index);

private:
    void rebuild();
    QPointer<ZEBelvoraLibrary> m_library;
    QPointer<UserLogStore> m_store;
    UserLogFilter m_filter = UserLogFilter::all;
    QButtonGroup *m_filterGroup;
    QToolButton *m_clear;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QLabel *m_empty;
};
