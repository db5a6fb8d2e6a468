/*
 * Builds two panes of a library's settings: journal, financial year and visible-field options in
 * one, bank details in the other. Each constructor creates its controls, gives them a key as
 * object name and hands them to a qmBind function, which from then on moves values between control
 * and record. Plain settings go through the record by key, while the number pickers go through
 * getter and setter pointers of SettingsSchema. The views keep no pointers to their controls; Qt's
 * parent tree owns them.
 */
#include "settings/library/LibrarySettingsPanes.h"

#include "model/SettingsSchema.h"
#include "settings/library/AppHelpLabel.h"
#include "settings/library/QmSettingsBinding.h"
#include "settings/library/QmSettingsRecord.h"
#include "uikit/ZELocalization.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// Answers null once the settings object is deleted or its context has no store, so callers test
// the result each time. The cast is unchecked: the settings object must have been made with
// Kind::shared, because a local record is not a SettingsSchema.
SettingsSchema *sharedRecord(const QPointer<QmSettingsRecord> &s)
{
    return static_cast<SettingsSchema *>(s ? s->record() : nullptr);
}

// A pop-up of numbered items over one of the record's computed 16-bit settings.
QComboBox *numberPicker(const QString &name, const QList<QPair<QString, int>> &items, QmSettingsRecord *settings,
    const QString &storedKey, qint64 (SettingsSchema::*read)() const, void (SettingsSchema::*write)(qint64),
    QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    // Item data is qint64, the type the getter returns, so the binding compares equal types and
    // the setter gets back the number listed here.
    for (const auto &[title, value] : items)
        box->addItem(title, qint64(value));
    QPointer<QmSettingsRecord> s(settings);
    // The stored key only tells the binding when to refresh; the number itself comes from the
    // getter and goes to the setter. If the setting were kept under another key, changes made
    // elsewhere would not reach the box.
    qmBindChoice(
        box, settings, { storedKey },
        [s, read]() -> QVariant {
            SettingsSchema *r = sharedRecord(s);
            // An invalid variant matches no item, so the box shows no selection while there is no
            // record.
            return r ? QVariant((r->*read)()) : QVariant();
        },
        [s, write](const QVariant &value) {
            // Looks the record up again for each write instead of keeping the pointer, and drops
            // the choice when there is none.
            if (SettingsSchema *r = sharedRecord(s))
                (r->*write)(value.toLongLong());
        });
    return box;
}
} // namespace

// Fills the journal section first, then the check boxes, and ends with a stretch that takes the
// spare height so both sections stay at the top.
PropertiesSettingsView::PropertiesSettingsView(QmSettingsRecord *settings, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PropertiesSettingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The lambdas below hold this guarded pointer, which turns null if the settings object is
    // deleted before the view.
    QPointer<QmSettingsRecord> s(settings);

    auto *journal = new AppHelpSection(QStringLiteral("s.journalSection"), QString(), false, this);
    auto *dateRow = new QWidget(journal);
    dateRow->setObjectName(QStringLiteral("sPaymentDateSignificant"));
    auto *dateLayout = new QHBoxLayout(dateRow);
    dateLayout->setContentsMargins(0, 0, 0, 0);
    dateLayout->setSpacing(0);
    auto *dateGroup = new QButtonGroup(dateRow);
    // Ids follow the order of the list: s.dateDocument gets 0 and s.datePayment gets 1. The
    // binding below relies on it, so swapping the two entries would invert the stored flag.
    int id = 0;
    for (const QString &key : { QStringLiteral("s.dateDocument"), QStringLiteral("s.datePayment") }) {
        auto *button = new QToolButton(dateRow);
        button->setObjectName(key);
        button->setText(qmLocalized(key));
        button->setCheckable(true);
        dateGroup->addButton(button, id++);
        dateLayout->addWidget(button);
    }
    dateLayout->addStretch(1);
    // Maps a Boolean to two segments: true checks button 1, false button 0. A missing value or
    // record also reads as false and checks button 0; a click on button 1 stores true.
    qmBindSegments(
        dateGroup, settings, { QStringLiteral("sPaymentDateSignificant") },
        [s] { return s && s->value(QStringLiteral("sPaymentDateSignificant")).toBool() ? 1 : 0; },
        [s](int id) {
            if (s)
                s->setValue(QStringLiteral("sPaymentDateSignificant"), id == 1);
        });
    journal->addRow(QStringLiteral("s.dateSignificant"), QStringLiteral("setsigdate"), dateRow);
    // The second number of each pair is what the setter receives, not the item's position: picking
    // Quarter passes 3, the weekly entry 52. A getter result outside this list, such as 2, leaves
    // the box without a selection.
    journal->addRow(QStringLiteral("s.journalLabel"), QStringLiteral("setjournal"),
        numberPicker(QStringLiteral("sJournalViewPerYear"),
            { { qmLocalized(QStringLiteral("Month")), 1 }, { qmLocalized(QStringLiteral("Quarter")), 3 },
                { qmLocalized(QStringLiteral("Trimester")), 4 }, { qmLocalized(QStringLiteral("Semester")), 6 },
                { qmLocalized(QStringLiteral("s.journalPerWeek")), 52 } },
            settings, QStringLiteral("sJournalViewPerYear"), &SettingsSchema::qmJournal, &SettingsSchema::setQmJournal,
            journal));
    // Text and data are the same number, counted from 1, so the item at index 0 stands for 1 and
    // the stored value must not be treated as an index.
    QList<QPair<QString, int>> days, months;
    for (int n = 1; n <= 31; ++n)
        days.append({ QString::number(n), n });
    for (int n = 1; n <= 12; ++n)
        months.append({ QString::number(n), n });
    // Both pickers share one widget because the section takes one widget per row; that widget is
    // also their parent.
    auto *yearRow = new QWidget(journal);
    auto *yearLayout = new QHBoxLayout(yearRow);
    yearLayout->setContentsMargins(0, 0, 0, 0);
    yearLayout->addWidget(new QLabel(qmLocalized(QStringLiteral("s.financialYearDay")), yearRow));
    yearLayout->addWidget(numberPicker(QStringLiteral("sFinancialYearDay"), days, settings,
        QStringLiteral("sFinancialYearDay"), &SettingsSchema::qmFinancialYearDay, &SettingsSchema::setQmFinancialYearDay,
        yearRow));
    yearLayout->addWidget(new QLabel(qmLocalized(QStringLiteral("s.financialYearMonth")), yearRow));
    yearLayout->addWidget(numberPicker(QStringLiteral("sFinancialYearMonth"), months, settings,
        QStringLiteral("sFinancialYearMonth"), &SettingsSchema::qmFinancialYearMonth,
        &SettingsSchema::setQmFinancialYearMonth, yearRow));
    yearLayout->addStretch(1);
    journal->addRow(QStringLiteral("s.financialYearLabel"), QStringLiteral("setfiscalyear"), yearRow);
    layout->addWidget(journal);

    auto *props = new AppHelpSection(QStringLiteral("s.props"), QStringLiteral("setview"), true, this);
    // Each pair is a text key and a record key. A new entry here is enough to get another bound
    // check box, and the list order is the order on screen.
    const QList<QPair<QString, QString>> shown = {
        { QStringLiteral("Reference"), QStringLiteral("sShowReference") },
        { QStringLiteral("Title"), QStringLiteral("sShowTitle") },
        { QStringLiteral("Tax"), QStringLiteral("sShowTax") },
        { QStringLiteral("Contact"), QStringLiteral("sShowContact") },
        { QStringLiteral("Category"), QStringLiteral("sShowCategory") },
        { QStringLiteral("Tags"), QStringLiteral("sShowTag") },
        { QStringLiteral("Notes"), QStringLiteral("sShowNotes") },
        { QStringLiteral("Payment"), QStringLiteral("sShowPayment") },
        { QStringLiteral("Banking"), QStringLiteral("sShowBank") },
        { QStringLiteral("ID"), QStringLiteral("sShowID") },
    };
    for (const auto &[text, key] : shown) {
        auto *box = new QCheckBox(qmLocalized(text), props);
        box->setObjectName(key);
        // Uses the default fallback, false, so a box whose key has no stored value appears
        // unchecked.
        qmBindSwitch(box, settings, key);
        props->addWidget(box);
    }
    layout->addWidget(props);
    layout->addStretch(1);
}

// Places an explanatory label above a form of text fields, all inside one section.
SepaSettingsView::SepaSettingsView(QmSettingsRecord *settings, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SepaSettingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *banking = new AppHelpSection(QStringLiteral("s.banking"), QStringLiteral("setbanking"), true, this);
    auto *description = new QLabel(qmLocalized(QStringLiteral("s.banking.description")), banking);
    description->setWordWrap(true);
    // Works on a copy of the label's font, so setFont is needed to apply it. The size drops by two
    // points but not below 8: 13 becomes 11, 9 becomes 8. A font sized in pixels reports -1 and
    // also ends at 8.
    QFont small = description->font();
    small.setPointSize(std::max(8, small.pointSize() - 2));
    description->setFont(small);
    // A palette role instead of a fixed colour keeps the text in step with the active palette.
    description->setForegroundRole(QPalette::PlaceholderText);
    banking->addWidget(description);
    // Tuple order is title key, placeholder key, record key; all three are strings, so a swapped
    // pair would still compile.
    const QList<std::tuple<QString, QString, QString>> fields = {
        { QStringLiteral("s.banking.name"), QStringLiteral("s.banking.namePlaceholder"), QStringLiteral("sSepaDebitorName") },
        { QStringLiteral("IBAN"), QStringLiteral("s.banking.ibanPlaceholder"), QStringLiteral("sSepaDebitorIBAN") },
        { QStringLiteral("BIC"), QStringLiteral("s.banking.bicPlaceholder"), QStringLiteral("sSepaDebitorBIC") },
    };
    for (const auto &[title, prompt, key] : fields) {
        auto *field = new QLineEdit(banking);
        field->setObjectName(key);
        field->setPlaceholderText(qmLocalized(prompt));
        // Stores on each keystroke, so the record holds partly typed text while the user is still
        // editing.
        qmBindText(field, settings, key);
        banking->form()->addRow(qmLocalized(title), field);
    }
    layout->addWidget(banking);
    layout->addStretch(1);
}
