// The very first start: the program makes the sample library and opens it; the list, the sidebar
// and the dashboard agree with the library on counts and sums.

#include "Journey.h"
#include "JourneyScreens.h"

#include <QAbstractItemView>
#include <QMainWindow>

using namespace journey;

TEST(Journey, FirstStart)
{
    QMainWindow *window = nullptr;
    QMap<QString, QVariantMap> records;
    QList<QVariantMap> documents;
    step(QStringLiteral("the sample library opens"), [&] {
        window = libraryWindow(3 * kWait);
        ASSERT_TRUE(window) << "no library window after the first start";
        JOURNEY_WAIT(documentRows(window).size() > 0, "the sample documents in the list");
    });
    step(QStringLiteral("the sample documents get their files"), [&] {
        ASSERT_TRUE(sampleLibraryReady(&records));
        documents = liveDocuments(records);
    });
    step(QStringLiteral("the badge of Without file follows"), [&] {
        const qsizetype missing = withoutFile(documents);
        JOURNEY_WAIT(sidebarBadge(window, QStringLiteral("filter/empty")) == (missing ? QString::number(missing) : QString()),
            "the badge of Without file to show " << missing << "; it shows " << sidebarBadge(window, QStringLiteral("filter/empty")));
    });
    step(QStringLiteral("All shows every document"), [&] {
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("all")));
        JOURNEY_WAIT(documentRows(window).size() == documents.size(),
            "the list to show " << documents.size() << " documents, it shows " << documentRows(window).size());
    });
    step(QStringLiteral("the sidebar's groups split the documents"), [&] {
        for (const QString group : { QStringLiteral("contacts"), QStringLiteral("categories"), QStringLiteral("journal") }) {
            const QStringList nodes = sidebarChildren(window, group);
            if (nodes.isEmpty())
                continue;
            qsizetype sum = 0;
            for (const QString &uid : nodes) {
                ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, uid));
                const QString field = group == QLatin1String("contacts") ? QStringLiteral("contact")
                    : group == QLatin1String("categories")               ? QStringLiteral("category")
                                                                         : QString();
                qsizetype expected = -1;
                if (!field.isEmpty()) {
                    expected = 0;
                    const bool unassigned = uid.endsWith(QLatin1String("/unassigned"));
                    for (const QVariantMap &d : documents) {
                        const QString value = d.value(field).toString();
                        if (unassigned ? value.isEmpty() : value == uid)
                            ++expected;
                    }
                    JOURNEY_WAIT(documentRows(window).size() == expected,
                        group << " node " << uid << ": the list shows " << documentRows(window).size()
                              << " documents, the library has " << expected);
                } else {
                    waitUntil([] { return false; }, 300); // the list follows the click
                }
                sum += documentRows(window).size();
            }
            if (group != QLatin1String("journal"))
                EXPECT_EQ(sum, documents.size()) << "the " << group.toStdString() << " do not add up to All";
        }
    });
    step(QStringLiteral("every row shows its document's amount"), [&] {
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("all")));
        QStringList shownAmounts, amounts;
        for (const QString &text : documentColumn(window, QStringLiteral("gross")))
            shownAmounts << digitsOf(text);
        for (const QVariantMap &d : documents)
            amounts << (d.value(QStringLiteral("gross")).isNull() ? QString() : centsDigits(d.value(QStringLiteral("gross")).toString().toDouble()));
        shownAmounts.sort();
        amounts.sort();
        EXPECT_EQ(shownAmounts, amounts);
    });
    step(QStringLiteral("Unconfirmed: badge, list and library agree"), [&] {
        qsizetype unconfirmed = 0;
        for (const QVariantMap &d : documents)
            if (!d.value(QStringLiteral("confirmed")).toBool())
                ++unconfirmed;
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("filter/inbox")));
        JOURNEY_WAIT(documentRows(window).size() == unconfirmed,
            "the list to show " << unconfirmed << " unconfirmed documents, it shows " << documentRows(window).size());
        EXPECT_EQ(sidebarBadge(window, QStringLiteral("filter/inbox")), unconfirmed ? QString::number(unconfirmed) : QString());
    });
    step(QStringLiteral("the dashboard sums what the library holds"), [&] {
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("all")));
        JOURNEY_WAIT(documentRows(window).size() == documents.size(), "all documents");
        const Sums sums = sumsOf(documents, libraryCurrency(records));
        QString count, income, expenses;
        ASSERT_TRUE(waitUntil([&] {
            count = dashboardCard(window, QStringLiteral("count"));
            return digitsOf(count) == QString::number(documents.size());
        })) << "the dashboard shows " << count.toStdString() << " documents, the library has " << documents.size();
        income = dashboardCard(window, QStringLiteral("income"));
        expenses = dashboardCard(window, QStringLiteral("expenses"));
        EXPECT_EQ(digitsOf(income), centsDigits(sums.income)) << income.toStdString();
        EXPECT_EQ(digitsOf(expenses), centsDigits(sums.expenses)) << expenses.toStdString();
    });
}
