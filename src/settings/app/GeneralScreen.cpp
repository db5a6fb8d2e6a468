#include "settings/app/GeneralScreen.h"

#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "settings/app/QmSettingsHelpers.h"
#include "settings/library/AppHelpLabel.h"
#include "settings/library/QmSettingsBinding.h"
#include "settings/library/QmSettingsRecord.h"
#include "uikit/ZELocalization.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

using namespace qmsettings;

namespace
{
std::function<void(bool)> &updateCheck()
{
    static std::function<void(bool)> check;
    return check;
}
} // namespace

void GeneralScreen::setUpdateCheck(std::function<void(bool beta)> check)
{
    updateCheck() = std::move(check);
}

GeneralScreen::GeneralScreen(QmDefaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_defaults(new QmObservedDefaults(defaults, this))
{
    QmDefaults *d = &defaults;
    QFormLayout *form = container(this);

    // Reminders.
    QCheckBox *active = toggle(QStringLiteral("g.reminder"), QmDefaultsKey::ReminderActive, m_defaults,
        [d] { return d->reminderActive(); }, [d](bool on) { d->setReminderActive(on); }, QmDefaultsKey::ReminderActive, this);
    auto *reminders = new QWidget(this);
    auto *column = new QVBoxLayout(reminders);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QWidget(reminders);
    row->setObjectName(QStringLiteral("reminderRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 6, 0, 6);
    auto *endOf = new QComboBox(row);
    endOf->setObjectName(QmDefaultsKey::ReminderEndOf);
    endOf->addItem(qmLocalized(QStringLiteral("g.reminder.begin")), qint64(0));
    endOf->addItem(qmLocalized(QStringLiteral("g.reminder.end")), qint64(1));
    qmBindChoice(endOf, m_defaults, { QmDefaultsKey::ReminderEndOf }, [d] { return QVariant(d->reminderEndOf()); },
        [d](const QVariant &v) { d->setReminderEndOf(v.toLongLong()); });
    auto *period = new QComboBox(row);
    period->setObjectName(QmDefaultsKey::ReminderPeriod);
    period->addItem(qmLocalized(QStringLiteral("g.reminder.week")), qint64(0));
    period->addItem(qmLocalized(QStringLiteral("g.reminder.month")), qint64(1));
    period->addItem(qmLocalized(QStringLiteral("g.reminder.quarter")), qint64(2));
    qmBindChoice(period, m_defaults, { QmDefaultsKey::ReminderPeriod }, [d] { return QVariant(d->reminderPeriod()); },
        [d](const QVariant &v) { d->setReminderPeriod(v.toLongLong()); });
    rowLayout->addWidget(endOf);
    rowLayout->addWidget(new QLabel(qmLocalized(QStringLiteral("g.reminder.of")), row));
    rowLayout->addWidget(period);
    rowLayout->addStretch(1);
    qmObserveValues(m_defaults, row, { QmDefaultsKey::ReminderActive }, [row, d] { row->setEnabled(d->reminderActive()); });
    column->addWidget(row);
    column->addWidget(explanation(QStringLiteral("g.reminder.description"), reminders));
    form->addRow(active, reminders);

    // Clean-up at quit.
    QCheckBox *cleanup = toggle(QStringLiteral("g.tempFolderCleanup"), QmDefaultsKey::TempFolderCleanup, m_defaults,
        [d] { return d->tempFolderCleanup(); }, [d](bool on) { d->setTempFolderCleanup(on); },
        QmDefaultsKey::TempFolderCleanup, this);
    auto *cleanupColumn = new QWidget(this);
    auto *cleanupLayout = new QVBoxLayout(cleanupColumn);
    cleanupLayout->setContentsMargins(0, 0, 0, 0);
    cleanupLayout->addWidget(explanation(QStringLiteral("g.tempFolderCleanup.description"), cleanupColumn));
    cleanupLayout->addWidget(new AppHelpLabel(qmLocalized(QStringLiteral("g.updates.website")),
        QUrl(foundation::helpURL(QStringLiteral("cleanup"))), cleanupColumn));
    form->addRow(cleanup, cleanupColumn);

    // Scripting access: off until the user allows it (an export hands out the records decrypted).
    QCheckBox *scripting = toggle(QStringLiteral("g.scripting"), QmDefaultsKey::AllowScriptingAccess, m_defaults,
        [d] { return d->allowScriptingAccess(); }, [d](bool on) { d->setAllowScriptingAccess(on); },
        QmDefaultsKey::AllowScriptingAccess, this);
    form->addRow(scripting, explanation(QStringLiteral("g.scripting.description"), this));

    // Exchange rates: the server and its access token, which no build carries.
    auto *rates = new QWidget(this);
    rates->setObjectName(QStringLiteral("exchangeRates"));
    auto *ratesLayout = new QFormLayout(rates);
    ratesLayout->setContentsMargins(0, 0, 0, 0);
    auto *host = new QLineEdit(rates);
    host->setObjectName(QStringLiteral("ExchangeRateHost"));
    host->setPlaceholderText(QStringLiteral("https://rates.example"));
    qmBindText(host, m_defaults, QStringLiteral("ExchangeRateHost"));
    auto *token = new QLineEdit(rates);
    token->setObjectName(QStringLiteral("ExchangeRateToken"));
    token->setEchoMode(QLineEdit::Password); // a secret: never shown on screen
    qmBindText(token, m_defaults, QStringLiteral("ExchangeRateToken"));
    ratesLayout->addRow(qmLocalized(QStringLiteral("g.exchangeRates.host")), host);
    ratesLayout->addRow(qmLocalized(QStringLiteral("g.exchangeRates.token")), token);
    ratesLayout->addRow(explanation(QStringLiteral("g.exchangeRates.description"), rates));
    form->addRow(qmLocalized(QStringLiteral("g.exchangeRates")), rates);

    // Updates: only while the program has its notify-only check.
    if (updateCheck()) {
        auto *updates = new QWidget(this);
        updates->setObjectName(QStringLiteral("updates"));
        auto *updatesLayout = new QVBoxLayout(updates);
        updatesLayout->setContentsMargins(0, 0, 0, 0);
        auto *check = new QPushButton(qmLocalized(QStringLiteral("g.updates.check")), updates);
        check->setObjectName(QStringLiteral("g.updates.check"));
        connect(check, &QPushButton::clicked, check, [] {
            if (updateCheck())
                updateCheck()(false);
        });
        updatesLayout->addWidget(check, 0, Qt::AlignLeft);
        updatesLayout->addWidget(toggle(QStringLiteral("g.updates.beta"), QmDefaultsKey::Beta, m_defaults,
            [d] { return d->beta(); }, [d](bool on) { d->setBeta(on); }, QmDefaultsKey::Beta, updates));
        updatesLayout->addWidget(explanation(QStringLiteral("g.updates.description"), updates));
        updatesLayout->addWidget(new AppHelpLabel(qmLocalized(QStringLiteral("g.updates.website")),
            QUrl(foundation::helpURL(QStringLiteral("settings"))), updates));
        form->addRow(qmLocalized(QStringLiteral("g.updates")), updates);
    }
}
