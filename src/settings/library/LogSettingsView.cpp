/*
 * Shows the library's user log as a list of rows that is thrown away and rebuilt from the store
 * whenever the entries or the filter change. The filter helpers turn a choice into a raw name, a
 * title and a minimum level, and rebuild() passes that level to the store. Each row carries its
 * message and link as properties, which the shown...() methods read back from the layout, so they
 * report what is on display rather than what the store holds. Verify, support and clear hand their
 * work to the import queue, an installed handler and the store.
 */
#include "settings/library/LibrarySettingsPanes.h"

#include "foundation/QmOperationQueue.h"
#include "foundation/UserLogStore.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "settings/library/AppHelpLabel.h"
#include "uikit/ZELocalization.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// One handler for the whole process, shared by all log panes and empty until setSupportHandler()
// is called. Being a local static, it is constructed on first use.
std::function<void()> &supportHandler()
{
    static std::function<void()> handler;
    return handler;
}

QString fullDate(const QDateTime &date)
{
    // The date follows the user's locale, but the time is fixed to 24-hour HH:mm:ss, so that it
    // matches the stamps of timeOnly() in the rows below.
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

QString timeOnly(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime().time(), QStringLiteral("HH:mm:ss"));
}

QToolButton *labelButton(const QString &key, const QString &symbol, QWidget *parent)
{
    // The text key doubles as the object name, so a button can be found by the same string that
    // names its label.
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setText(qmLocalized(key));
    button->setIcon(qmSymbolIcon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return button;
}
} // namespace

QString userLogFilterRaw(UserLogFilter filter)
{
    switch (filter) {
    case UserLogFilter::all:
        return QStringLiteral("all");
    case UserLogFilter::warnAndError:
        return QStringLiteral("warnAndError");
    case UserLogFilter::errorOnly:
        return QStringLiteral("errorOnly");
    }
    return QString();
}

std::optional<UserLogFilter> userLogFilterFromRaw(const QString &raw)
{
    // Compares with userLogFilterRaw(), so a raw name is spelled in one place. An unknown or empty
    // text gives none.
    for (UserLogFilter f : { UserLogFilter::all, UserLogFilter::warnAndError, UserLogFilter::errorOnly })
        if (userLogFilterRaw(f) == raw)
            return f;
    return std::nullopt;
}

QString userLogFilterTitle(UserLogFilter filter)
{
    switch (filter) {
    case UserLogFilter::all:
        return qmLocalized(QStringLiteral("s.log.filter.all"));
    case UserLogFilter::warnAndError:
        return qmLocalized(QStringLiteral("s.log.filter.warnError"));
    case UserLogFilter::errorOnly:
        return qmLocalized(QStringLiteral("s.log.filter.error"));
    }
    return QString();
}

std::optional<int> userLogFilterMinimumLevel(UserLogFilter filter)
{
    // The filter's own numbers are button ids, not log levels, so they are mapped by name here. No
    // value means no lower limit, which is how "all" reaches the store.
    switch (filter) {
    case UserLogFilter::warnAndError:
        return int(UserLogLevel::warn);
    case UserLogFilter::errorOnly:
        return int(UserLogLevel::error);
    case UserLogFilter::all:
        break;
    }
    return std::nullopt;
}

void LogSettingsView::setSupportHandler(std::function<void()> handler)
{
    // Replaces any earlier handler; passing an empty function removes it, and the support button
    // then does nothing.
    supportHandler() = std::move(handler);
}

QString LogSettingsView::timeStamp(const std::vector<UserLogEntry> &entries, size_t index)
{
    // An index past the end gives an empty string instead of reading outside the vector.
    if (index >= entries.size())
        return QString();
    const QDateTime date = entries[index].date;
    // Days are compared in local time, as they are displayed, so two entries on either side of
    // midnight UTC can still share a day. For local times 2 May 09:10, 2 May 08:00 and 1 May
    // 17:30, the stamps are full, time only, full. Because the neighbour comes from the filtered
    // list, one entry can show its date under one filter and not under another.
    if (index == 0 || entries[index - 1].date.toLocalTime().date() != date.toLocalTime().date())
        return fullDate(date);
    return timeOnly(date);
}

LogSettingsView::LogSettingsView(ZEBelvoraLibrary *library, UserLogStore *logStore, QWidget *parent)
    : QWidget(parent)
    , m_library(library)
    , m_store(logStore)
{
    setObjectName(QStringLiteral("LogSettingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new AppHelpSection(QStringLiteral("s.log.header"), QStringLiteral("logs"), true, this);

    auto *actions = new QWidget(section);
    auto *actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 8);
    QToolButton *verifyButton = labelButton(QStringLiteral("s.log.verify"), QStringLiteral("checkmark.shield"), actions);
    QToolButton *support = labelButton(QStringLiteral("s.log.support"), QStringLiteral("envelope"), actions);
    actionsLayout->addWidget(verifyButton);
    actionsLayout->addWidget(support);
    actionsLayout->addStretch(1);
    connect(verifyButton, &QToolButton::clicked, this, &LogSettingsView::verify);
    connect(support, &QToolButton::clicked, this, &LogSettingsView::contactSupport);
    section->addWidget(actions);

    auto *filterRow = new QWidget(section);
    auto *filterLayout = new QHBoxLayout(filterRow);
    filterLayout->setContentsMargins(0, 0, 0, 8);
    filterLayout->setSpacing(0);
    m_filterGroup = new QButtonGroup(filterRow);
    m_filterGroup->setExclusive(true);
    for (UserLogFilter f : { UserLogFilter::all, UserLogFilter::warnAndError, UserLogFilter::errorOnly }) {
        auto *button = new QToolButton(filterRow);
        button->setObjectName(userLogFilterRaw(f));
        button->setText(userLogFilterTitle(f));
        button->setCheckable(true);
        // Checks the button of the initial filter. The clicked signal is connected after the loop,
        // and setChecked() would not raise it in any case.
        button->setChecked(f == m_filter);
        m_filterGroup->addButton(button, int(f));
        filterLayout->addWidget(button);
    }
    connect(m_filterGroup, &QButtonGroup::idClicked, this, [this](int id) { setFilter(UserLogFilter(id)); });
    filterLayout->addStretch(1);
    m_clear = labelButton(QStringLiteral("s.log.clear"), QStringLiteral("trash"), filterRow);
    connect(m_clear, &QToolButton::clicked, this, &LogSettingsView::clear);
    filterLayout->addWidget(m_clear);
    section->addWidget(filterRow);

    m_rows = new QWidget(section);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    section->addWidget(m_rows);
    m_empty = new QLabel(qmLocalized(QStringLiteral("s.log.empty")), section);
    m_empty->setObjectName(QStringLiteral("s.log.empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_empty->setContentsMargins(0, 40, 0, 40);
    section->addWidget(m_empty);
    layout->addWidget(section);
    layout->addStretch(1);

    // A pane without a store still works: rebuild() then shows the empty text and disables the
    // clear button.
    if (logStore)
        connect(logStore, &UserLogStore::entriesChanged, this, &LogSettingsView::rebuild);
    // Has to come last, since rebuild() uses the clear button, the rows and the empty label
    // created above.
    rebuild();
}

void LogSettingsView::setFilter(UserLogFilter filter)
{
    // Set before rebuild(), which reads m_filter. Checking the button matters for calls from code;
    // after a click it is already checked.
    m_filter = filter;
    if (QAbstractButton *button = m_filterGroup->button(int(filter)))
        button->setChecked(true);
    rebuild();
}

void LogSettingsView::rebuild()
{
    // takeAt() returns null once the layout is empty, which ends the loop. The item it returns
    // belongs to the caller, hence the delete below.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
        {
            // deleteLater() leaves the old row a child of m_rows until the event loop runs, so it
            // is hidden at once to keep it from showing among the new rows.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    std::vector<UserLogEntry> entries;
    if (m_store) {
        const auto minimum = userLogFilterMinimumLevel(m_filter);
        entries = m_store->entries(minimum ? std::optional<UserLogLevel>(UserLogLevel(*minimum)) : std::nullopt);
    }
    // Tests the unfiltered log, because clear() acts on the store and not on the selection: with
    // only info entries and the error filter, the list is empty but the button stays enabled.
    m_clear->setEnabled(m_store && !m_store->entries().empty());
    // The empty text and the rows exclude each other. The text also appears when the filter alone
    // hides all entries.
    m_empty->setVisible(entries.empty());
    m_rows->setVisible(!entries.empty());
    for (size_t i = 0; i < entries.size(); ++i) {
        const UserLogEntry &entry = entries[i];
        auto *row = new QWidget(m_rows);
        row->setObjectName(QStringLiteral("logRow"));
        // Kept on the row for shownMessages(), which then need not search for the label.
        row->setProperty("message", entry.message);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 4, 8, 4);
        rowLayout->setSpacing(8);
        auto *icon = new QLabel(row);
        icon->setFixedWidth(16);
        // Any level other than error and warn falls back to the info symbol.
        const QString symbol = entry.level == UserLogLevel::error ? QStringLiteral("xmark.circle")
            : entry.level == UserLogLevel::warn                  ? QStringLiteral("exclamationmark.triangle")
                                                                 : QStringLiteral("info.circle");
        icon->setPixmap(qmSymbolIcon(symbol).pixmap(16, 16));
        rowLayout->addWidget(icon, 0, Qt::AlignTop);
        auto *time = new QLabel(timeStamp(entries, i), row);
        time->setObjectName(QStringLiteral("time"));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // One point smaller than the pane's font but at least 8: 13 gives 12, and 8 stays 8. A
        // font set in pixels reports a point size of -1 and also ends at 8.
        mono.setPointSize(std::max(8, font().pointSize() - 1));
        time->setFont(mono);
        time->setForegroundRole(QPalette::PlaceholderText);
        // Wide enough for the full date of the user's locale.
        time->setFixedWidth(std::max(130, QFontMetrics(mono).horizontalAdvance(fullDate(QDateTime::currentDateTime())) + 8));
        rowLayout->addWidget(time, 0, Qt::AlignTop);
        auto *message = new QLabel(entry.message, row);
        message->setObjectName(QStringLiteral("message"));
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rowLayout->addWidget(message, 1);
        // Accepts just a variant that really holds a QUrl; a string that looks like a link is not
        // converted. Everything else gives an invalid URL and so no link button.
        const QUrl url = entry.userInfo.typeId() == QMetaType::QUrl ? entry.userInfo.toUrl() : QUrl();
        if (url.isValid()) {
            auto *link = new QToolButton(row);
            link->setObjectName(QStringLiteral("link"));
            link->setProperty("url", url);
            link->setAutoRaise(true);
            link->setIcon(qmSymbolIcon(QStringLiteral("questionmark.circle")));
            link->setToolTip(url.toString());
            // The URL is captured by value because the entries vector is gone by the time of the
            // click. With the button as context, the connection ends together with it.
            connect(link, &QToolButton::clicked, link, [url] { QDesktopServices::openUrl(url); });
            rowLayout->addWidget(link, 0, Qt::AlignTop);
        }
        if (entry.level != UserLogLevel::info) {
            const QString colour = entry.level == UserLogLevel::error ? QStringLiteral("rgba(255,0,0,0.1)")
                                                                      : QStringLiteral("rgba(255,165,0,0.1)");
            // The #logRow selector keeps the tint off the labels inside the row, and the attribute
            // below makes the plain widget paint its style sheet background.
            row->setStyleSheet(QStringLiteral("#logRow { background: %1; border-radius: 4px; }").arg(colour));
            row->setAttribute(Qt::WA_StyledBackground);
        }
        m_rowsLayout->addWidget(row);
    }
}

QStringList LogSettingsView::shownMessages() const
{
    QStringList out;
    // Walks the layout and not the children of m_rows, since rows waiting for deletion are still
    // children but have already left the layout.
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (QWidget *row = m_rowsLayout->itemAt(i)->widget())
            out << row->property("message").toString();
    return out;
}

QStringList LogSettingsView::shownTimeStamps() const
{
    QStringList out;
    // The label is used without a null check because rebuild() gives every row one named "time";
    // renaming it there would break this.
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (QWidget *row = m_rowsLayout->itemAt(i)->widget())
            out << row->findChild<QLabel *>(QStringLiteral("time"))->text();
    return out;
}

QList<QUrl> LogSettingsView::shownLinks() const
{
    QList<QUrl> out;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (QWidget *row = m_rowsLayout->itemAt(i)->widget()) {
            auto *link = row->findChild<QToolButton *>(QStringLiteral("link"));
            // A row without a link adds an invalid URL instead of being skipped, so index i here
            // means the same row as in shownMessages() and shownTimeStamps().
            out << (link ? link->property("url").toUrl() : QUrl());
        }
    }
    return out;
}

bool LogSettingsView::showsEmptyText() const
{
    // Reads the label's own flag, so it gives the right answer even before the pane is on screen.
    return !m_empty->isHidden();
}

void LogSettingsView::verify()
{
    if (!m_library || !m_library->importModule())
        return;
    // The queued operation holds a weak reference, so waiting in the queue does not keep a closed
    // library alive. lock() then holds the library for the length of the check, or gives null and
    // the operation does nothing.
    std::weak_ptr<ZEBelvoraLibrary> weak = m_library->weak_from_this();
    m_library->importModule()->importQueue().addOperation([weak] {
        if (const auto library = weak.lock())
            library->verifyLibraryIntegrity();
    });
}

void LogSettingsView::contactSupport()
{
    // Calling an empty std::function throws, so it is tested first.
    if (supportHandler())
        supportHandler()();
}

void LogSettingsView::clear()
{
    // The list is not touched here; it refreshes through the store's entriesChanged signal, which
    // is connected to rebuild().
    if (m_store)
        m_store->clear();
}
