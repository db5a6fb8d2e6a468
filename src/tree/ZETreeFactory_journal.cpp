#include "tree/ZETreeFactory.h"

#include "foundation/QmDates.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "model/DocumentSchema.h"
#include "model/QmDocumentPredicates.h"
#include "model/SettingsSchema.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace
{
struct JournalSettings {
    bool paymentDateSignificant = false;
    int month = 1; // first month of the financial year
    int day = 1; // its first day in that month
    int mode = 1; // months per period, or 52 for weeks
};

// The first moment of (year, month, day) in local time. A day the month lacks is taken as the
// month's last day, so a financial year from the 31st still has every period and consecutive bounds
// come from the same rule.
QDateTime dayStart(int year, int month, int day)
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        return {};
    return QDate(year, month, std::min(day, first.daysInMonth())).startOfDay();
}

QmPredicate basePredicate()
{
    return QmKey("deleted_").isNotTrue() && QmKey("archived").isNotTrue();
}

QString keyFor(const JournalSettings &s)
{
    return s.paymentDateSignificant ? QStringLiteral("paymentDate") : QStringLiteral("date");
}

QList<QmSortDescriptor> byDate()
{
    return { QmSortDescriptor { QStringLiteral("date"), true, true } };
}

// Fills what year and period nodes share.
void fillRange(ZETreeObject &node, const JournalSettings &s, const QDateTime &start, const QDateTime &end,
    const QDateTime &previousStart, bool showUnconfirmed)
{
    node.imageName = QStringLiteral("FolderTemplate");
    node.predicate = basePredicate() && qmBetween(start, end, s.paymentDateSignificant);
    if (showUnconfirmed)
        node.badgePredicate = *node.predicate && (basePredicate() && QmKey("confirmed").isNotTrue());
    node.sorting = byDate();
    node.periodStartDate = start;
    node.periodEndDate = end;
    node.periodDays = start.date().daysTo(end.date());
    if (previousStart.isValid())
        node.predicatePreviousPeriod
            = basePredicate() && qmBetween(previousStart, start, s.paymentDateSignificant);
}

void addMonthPeriods(ZETreeObject &yearNode, const JournalSettings &s, int year, bool showUnconfirmed)
{
    const int months = s.mode;
    const int count = 12 / months;
    const int m0 = s.month - 1;
    for (int e = 0; e < count; ++e) {
        const int o = months * e + m0;
        const int t = o + months;
        const QDateTime start = dayStart(year + o / 12, o % 12 + 1, s.day);
        const QDateTime end = dayStart(year + t / 12, t % 12 + 1, s.day);
        if (!start.isValid() || !end.isValid())
            continue;
        const int index = months == 1 ? (e + m0) % 12 : e;
        QString title = qmPeriodName(months, index);
        if (months == 1 && s.day >= 2)
            title += QStringLiteral(" / ") + qmPeriodName(1, (index + 1) % 12);
        const int p = o - months; // may be negative: floor division
        const int pYear = year + (p >= 0 ? p / 12 : -((-p + 11) / 12));
        const int pMonth = ((p % 12) + 12) % 12 + 1;
        auto node = ZETreeObject::make(title, ZETreeObject::Kind::Journal);
        node->setUid(QStringLiteral("journal/%1/%2").arg(year).arg(index + 1));
        fillRange(*node, s, start, end, dayStart(pYear, pMonth, s.day), showUnconfirmed);
        node->privateTitleDashboard = title + QLatin1Char(' ') + QString::number(year);
        yearNode.children.append(node);
    }
}

void addWeeks(ZETreeObject &yearNode, const JournalSettings &s, int year, const QDateTime &yearStart,
    const QDateTime &yearEnd, bool showUnconfirmed)
{
    QHash<int, int> seen; // week number -> times met in this year
    QDate cur = yearStart.date();
    const QDate last = yearEnd.date();
    while (cur < last) {
        const QDate next = cur.addDays(7);
        const int week = cur.weekNumber();
        const int occurrence = ++seen[week];
        const QString title
            = QCoreApplication::translate("ZETreeFactory", "Week %1").arg(QLocale().toString(week));
        auto node = ZETreeObject::make(title, ZETreeObject::Kind::Journal);
        QString uid = QStringLiteral("journal/%1/week_%2").arg(year).arg(week);
        if (occurrence > 1)
            uid += QStringLiteral("_%1").arg(occurrence);
        node->setUid(uid);
        fillRange(
            *node, s, cur.startOfDay(), next.startOfDay(), cur.addDays(-7).startOfDay(), showUnconfirmed);
        node->periodDays = 7;
        node->privateTitleDashboard = title + QLatin1Char(' ') + QString::number(year);
        yearNode.children.append(node);
        cur = next;
    }
}
} // namespace

ZETreeObjectPtr ZETreeFactory::addJournal(QmManagedObjectContext *moc)
{
    JournalSettings s;
    QList<QDateTime> dates;
    if (moc) {
        moc->performAndWait([&] {
            const SettingsSchema *settings = SettingsSchema::qmSingleton(moc);
            if (!settings)
                return;
            s.paymentDateSignificant = settings->value(QStringLiteral("sPaymentDateSignificant")).toBool();
            s.month = int(std::clamp<qint64>(settings->qmFinancialYearMonth(), 1, 12));
            s.day = int(std::clamp<qint64>(settings->qmFinancialYearDay(), 1, 31));
            const qint64 mode = settings->qmJournal();
            s.mode = (mode == 3 || mode == 4 || mode == 6 || mode == 52) ? int(mode) : 1;
        });
        const QString key = keyFor(s);
        moc->performAndWait([&] {
            // Distinct dates only: no document is loaded as a record.
            QString error;
            const QList<QmGroupCount> groups = moc->countsGroupedBy(
                QmFetchRequest(DocumentSchema::kEntity, basePredicate() && QmKey(key).isNotNull()), key,
                &error);
            if (!error.isNull()) {
                qmLog().warning(QStringLiteral("Failed to fetch journal dates: %1").arg(error));
                return;
            }
            for (const QmGroupCount &g : groups)
                if (g.value.metaType().id() == QMetaType::QDateTime && g.value.toDateTime().isValid())
                    dates.append(g.value.toDateTime());
        });
    }
    const QString key = keyFor(s);
    const bool showUnconfirmed = QmDefaults::standard().boolValue(QStringLiteral("ShowUnconfirmed"));

    QSet<int> yearSet;
    const qint64 yearStartNumber = s.month * 100 + s.day;
    for (const QDateTime &d : std::as_const(dates))
        yearSet.insert(int((qmDayNumber(d) - yearStartNumber) / 10000));
    QList<int> years(yearSet.begin(), yearSet.end());
    std::sort(years.begin(), years.end(), std::greater<int>());

    auto group = ZETreeObject::make(s.paymentDateSignificant
            ? QCoreApplication::translate("ZETreeFactory", "Journal (paid)")
            : QCoreApplication::translate("ZETreeFactory", "Journal"),
        ZETreeObject::Kind::Group);
    group->setUid(QStringLiteral("journal"));
    group->sourceGroup = true;

    for (const int year : std::as_const(years)) {
        const QDateTime start = dayStart(year, s.month, s.day);
        const QDateTime end = dayStart(year + 1, s.month, s.day);
        if (!start.isValid() || !end.isValid())
            continue;
        const QString title = yearStartNumber < 102
            ? QString::number(year)
            : QStringLiteral("%1 / %2").arg(year).arg(QString::number(year + 1).mid(2));
        auto yearNode = ZETreeObject::make(title, ZETreeObject::Kind::Journal);
        yearNode->setUid(QStringLiteral("journal/%1").arg(year));
        fillRange(*yearNode, s, start, end, dayStart(year - 1, s.month, s.day), showUnconfirmed);
        if (s.mode == 52)
            addWeeks(*yearNode, s, year, start, end, showUnconfirmed);
        else
            addMonthPeriods(*yearNode, s, year, showUnconfirmed);
        group->children.append(yearNode);
    }

    auto others = ZETreeObject::make(QCoreApplication::translate("ZETreeFactory", "no-date"));
    others->setUid(QStringLiteral("journal/others"));
    others->imageName = QStringLiteral("FolderTemplate");
    others->predicate = basePredicate() && QmKey(key).isNull() && QmKey("busy").isNotTrue();
    others->sorting = byDate();
    bool addOthers = group->children.isEmpty();
    if (!addOthers && moc)
        moc->performAndWait(
            [&] { addOthers = moc->qmCount(DocumentSchema::kEntity, *others->predicate) > 0; });
    if (addOthers)
        group->children.append(others);
    return group;
}
