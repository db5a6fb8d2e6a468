#include "SyncHarness.h"

#include "TestSupport.h"
#include "foundation/QmJSON.h"
#include "foundation/QmUID.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{

// A device process (tests/syncdevice) on the shared library folder.
struct Device {
    QString name;
    QString deviceId = qmUUID();
};

struct Saved {
    QString title;
    int noteStep = -1; // the step of the last saved notes, -1 for none
};

int noteStep(const QString &notes)
{
    return notes.isEmpty() ? -1 : notes.section(' ', 1).toInt();
}

struct DeviceRun {
    std::unique_ptr<QProcess> process;
    QStringList lines;
    int killAfter = -1; // saved lines after which the process is killed, -1 never
    int killDelayMs = 0; // and how long after that line
    std::optional<QDeadlineTimer> killAt;
    int saved = 0;
    bool killed = false;
    QByteArray errors;
};

// locale: the device's LANG and LC_ALL, the test's own when empty.
std::unique_ptr<QProcess> start(
    const QString &library, const QString &root, const Device &d, const QStringList &args, const QString &locale = {})
{
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(BELVORA_SYNC_DEVICE));
    p->setArguments(
        QStringList { args.front(), library, root + "/support-" + d.name, d.name, d.deviceId } + args.mid(1));
    // A killed device leaves its private temporary folder behind: below the test's own folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", root + "/home");
    environment.insert("XDG_CACHE_HOME", root + "/home/.cache");
    if (!locale.isEmpty()) {
        environment.insert("LANG", locale);
        environment.insert("LC_ALL", locale);
    }
    p->setProcessEnvironment(environment);
    p->start();
    return p;
}

// Reads complete lines while the processes run, kills those whose time has come, and waits until
// all have ended.
bool runAll(std::vector<DeviceRun> &runs)
{
    return testsupport::waitUntil(
        [&] {
            bool running = false;
            for (DeviceRun &r : runs) {
                while (r.process->canReadLine()) {
                    const QString line = QString::fromUtf8(r.process->readLine()).chopped(1);
                    r.lines << line;
                    if (line.startsWith("saved\t") && ++r.saved == r.killAfter)
                        r.killAt = QDeadlineTimer(r.killDelayMs);
                }
                if (r.killAt && r.killAt->hasExpired() && !r.killed
                    && r.process->state() != QProcess::NotRunning) {
                    r.process->kill(); // SIGKILL: no close, no status file
                    r.killed = true;
                }
                r.errors += r.process->readAllStandardError().right(4000);
                if (r.process->state() != QProcess::NotRunning)
                    running = true;
            }
            if (running)
                return false;
            for (DeviceRun &r : runs) { // what came after the last check
                r.process->waitForFinished(1000);
                for (const QByteArray &line : r.process->readAllStandardOutput().split('\n'))
                    if (!line.isEmpty())
                        r.lines << QString::fromUtf8(line);
            }
            return true;
        },
        120000);
}

// Every device opens and syncs in turn, `passes` times round; the records each held at the last.
QList<std::pair<QString, QMap<QString, QVariantMap>>> settle(
    const QString &library, const QString &root, const std::vector<Device> &devices, int passes)
{
    QList<std::pair<QString, QMap<QString, QVariantMap>>> snapshots;
    for (int pass = 0; pass < passes; ++pass) {
        snapshots.clear();
        for (const Device &d : devices) {
            std::vector<DeviceRun> runs;
            DeviceRun settling {};
            settling.process = start(library, root, d, { "settle" });
            runs.push_back(std::move(settling));
            EXPECT_TRUE(runAll(runs));
            DeviceRun &r = runs.front();
            EXPECT_EQ(r.process->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(r.process->exitCode(), 0) << r.errors.constData();
            QMap<QString, QVariantMap> records;
            for (const QString &line : r.lines) {
                const QStringList f = line.split('\t');
                if (f.value(0) == "record" && f.size() == 3)
                    records.insert(f[1], QVariantMap { { "json", f[2] } });
            }
            snapshots.append({ d.name, records });
        }
    }
    return snapshots;
}

} // namespace

// Two computers, one under C and one under German, change the tax splits and amounts of the same
// twelve documents at once, each a process of its own. When the rounds settle, every device and a
// fresh one hold the same records, and every document's tax total is the sum of its lines: no
// document keeps lines of two edits.
TEST(SyncProcesses, TaxSplitsEditedAtOnceOnTwoDevicesStayWhole)
{
    testsupport::TempFolder tmp;
    const QString library = tmp.filePath("Library.belvora");
    createLibrary(library);
    {
        auto maker = SimDevice::make("maker", QUrl::fromLocalFile(library + "/"), tmp.filePath("support-maker"));
        ASSERT_TRUE(maker->open());
        for (int i = 0; i < 12; ++i) {
            auto *doc = DocumentSchema::qmNewDocument(maker->context());
            doc->setTitle(QStringLiteral("Beleg %1").arg(i));
            doc->setGross(Decimal::fromParts(11900 + 100 * i, -2));
            doc->setTaxForRate(qmTwoDigits(*doc->gross() * Decimal(19) / Decimal(119)), Decimal(19));
        }
        ASSERT_TRUE(maker->context()->qmSaveAndHandleError());
        maker->context()->processPendingChanges();
        ASSERT_TRUE(maker->waitForWrites());
        maker->close();
    }
    std::vector<Device> devices { { "c" }, { "de" } };
    {
        // Both open once, so that both edit the documents from the start.
        auto opened = settle(library, tmp.path(), devices, 1);
        ASSERT_EQ(opened.size(), 2);
    }
    QRandomGenerator rng(20261229);
    for (int round = 0; round < 3; ++round) {
        std::vector<DeviceRun> runs;
        for (const Device &d : devices) {
            DeviceRun r {};
            r.process = start(library, tmp.path(), d, { "taxsplits", QString::number(rng.generate()), "60" },
                d.name == "c" ? "C.UTF-8" : "de_DE.UTF-8");
            runs.push_back(std::move(r));
        }
        ASSERT_TRUE(runAll(runs)) << "device processes did not end";
        for (DeviceRun &r : runs)
            ASSERT_EQ(r.lines.value(r.lines.size() - 1), "closed") << r.errors.constData();
    }

    devices.push_back({ "fresh" });
    const auto snapshots = settle(library, tmp.path(), devices, 3);
    EXPECT_EQ(recordDifferences(snapshots).join("\n").toStdString(), "");
    EXPECT_EQ(logProblems(library).join("\n").toStdString(), "");
    int documents = 0;
    for (const auto &[name, records] : snapshots)
        for (auto it = records.begin(); it != records.end(); ++it) {
            const QVariantMap values = qmJSONParse(it->value("json").toString().toUtf8()).toMap();
            if (!values.contains("taxDetailsJson"))
                continue;
            ++documents;
            Decimal sum(0);
            const QVariantMap lines = qmJSONParse(values.value("taxDetailsJson").toString().toUtf8()).toMap();
            for (const QVariant &amount : lines)
                sum += Decimal::fromString(amount.toString());
            EXPECT_TRUE(Decimal::fromString(values.value("tax").toString()) == sum)
                << name.toStdString() << " holds the total " << values.value("tax").toString().toStdString() << " for " << values.value("title").toString().toStdString() << ": lines "
                << values.value("taxDetailsJson").toString().toStdString();
        }
    EXPECT_EQ(documents, 3 * 12);
}

// Three devices, each a process of its own, edit the library at the same time and are killed with
// SIGKILL at seeded random points, then restarted. When the rounds settle, every device and a fresh
// one hold the same records, every change a device reported as written is there (or a later edit of
// it), and every client log runs 0..n-1 with each file linked to the one before.
TEST(SyncProcesses, DevicesKilledAtRandomPointsLoseNoSavedChange)
{
    testsupport::TempFolder tmp;
    const QString library = tmp.filePath("Library.belvora");
    createLibrary(library);
    std::vector<Device> devices { { "a" }, { "b" }, { "c" } };
    QRandomGenerator rng(20261226);
    QMap<QString, Saved> saved;
    const int steps = 10;
    int kills = 0;
    for (int round = 0; round < 6; ++round) {
        std::vector<DeviceRun> runs;
        for (const Device &d : devices) {
            DeviceRun r {};
            r.killAfter = rng.bounded(3) == 0 ? -1 : int(rng.bounded(1, steps));
            r.killDelayMs = int(rng.bounded(25));
            r.process = start(library, tmp.path(), d,
                { "edit", QString::number(rng.generate()), QString::number(round * 100),
                    QString::number(steps) });
            runs.push_back(std::move(r));
        }
        ASSERT_TRUE(runAll(runs)) << "device processes did not end";
        for (DeviceRun &r : runs) {
            if (r.killed)
                ++kills;
            else
                EXPECT_EQ(r.lines.value(r.lines.size() - 1), "closed") << r.errors.constData();
            for (const QString &line : r.lines) {
                const QStringList f = line.split('\t');
                if (f.value(0) == "saved" && f.size() == 4)
                    saved[f[1]] = { f[2], std::max(saved.value(f[1]).noteStep, noteStep(f[3])) };
            }
        }
    }
    ASSERT_GT(kills, 0);
    ASSERT_FALSE(saved.isEmpty());

    // Settle: every device (and a fresh one) opens and syncs in turn, twice round, so each has read
    // what every other wrote, the start-up writes of the others included.
    devices.push_back({ "fresh" });
    const auto snapshots = settle(library, tmp.path(), devices, 2);
    EXPECT_EQ(recordDifferences(snapshots).join("\n").toStdString(), "");
    EXPECT_EQ(logProblems(library).join("\n").toStdString(), "");
    for (const auto &[name, records] : snapshots) {
        for (auto it = saved.begin(); it != saved.end(); ++it) {
            ASSERT_TRUE(records.contains(it.key()))
                << name.toStdString() << " lacks " << it->title.toStdString();
            const QVariantMap values
                = qmJSONParse(records[it.key()].value("json").toString().toUtf8()).toMap();
            EXPECT_EQ(values.value("title").toString(), it->title);
            EXPECT_GE(noteStep(values.value("notes").toString()), it->noteStep)
                << name.toStdString() << " " << it->title.toStdString() << " lost its saved notes";
        }
    }
}
