/*
 * Exercises QmDefaults against settings files and checks what a caller gets back: fallbacks for
 * absent keys, stored values over registered ones, change signals, writes from several threads and
 * sharing between objects of one file. The fixture gives each test a temporary folder, and its
 * path helper yields the same ini file on each call unless another name is passed, which is how a
 * test reopens its settings or keeps two sets apart. Objects are ended or synced before the file
 * is read back, so that the checks reach the stored state. One test uses no fixture and looks at
 * the standard object of the process instead.
 */
#include "foundation/QmDefaults.h"

#include "foundation/QmLogger.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

#include <thread>

namespace
{

// googletest constructs a new fixture object for each test, so no key stored by one test can be
// seen by the next.
class QmDefaultsTest : public ::testing::Test
{
protected:
    QString file(const QString &name = QStringLiteral("defaults.ini")) const
    {
        return dir.filePath(QStringLiteral("config/") + name);
    }
    // Outlives the local objects of a test body, so a QmDefaults that writes its file when it ends
    // does so before this folder goes away.
    testsupport::TempFolder dir;
};

} // namespace

TEST_F(QmDefaultsTest, freshDefaultsReadAsOffAndTheLanguageFallsBack)
{
    QmDefaults defaults(file());
    // None of these keys is stored or registered, so each read shows the fallback for an absent
    // key. The key is streamed so that a failure names it.
    for (const QString &key :
        { QmDefaultsKey::VisionGuessLanguage, QmDefaultsKey::VisionBest, QmDefaultsKey::VisionLangCorrection,
            QmDefaultsKey::TempFolderCleanup, QmDefaultsKey::WebserverEnabled })
        EXPECT_FALSE(defaults.boolValue(key)) << key.toStdString();
    EXPECT_EQ(defaults.intValue(QmDefaultsKey::WebserverPort), 0);
    // isNull() is stricter than isEmpty(): an absent string comes back as a null QString.
    // visionLanguage() puts en-US in its place.
    EXPECT_TRUE(defaults.stringValue(QmDefaultsKey::VisionLanguage).isNull());
    EXPECT_EQ(defaults.visionLanguage(), QStringLiteral("en-US"));
    EXPECT_FALSE(defaults.value(QmDefaultsKey::VisionBest).isValid());
}

TEST_F(QmDefaultsTest, storedValuesWinOverRegisteredOnesAndSurviveReopening)
{
    {
        // The inner scope ends this object before the file is opened again, so the second half
        // cannot be answered from its registrations.
        QmDefaults defaults(file());
        // Registering supplies a fallback only: the reads below return these values while
        // contains() stays false.
        defaults.registerDefaults({ { QStringLiteral("SidebarVisible"), true },
            { QStringLiteral("recoCurrency"), QStringLiteral("EUR") }, { QStringLiteral("Ratio"), 0.5 } });
        EXPECT_TRUE(defaults.boolValue(QStringLiteral("SidebarVisible")));
        EXPECT_FALSE(defaults.contains(QStringLiteral("SidebarVisible")));
        EXPECT_EQ(defaults.stringValue(QStringLiteral("recoCurrency")), QStringLiteral("EUR"));
        EXPECT_DOUBLE_EQ(defaults.doubleValue(QStringLiteral("Ratio")), 0.5);

        // A stored false over a registered true is the telling case: a lookup that took false for
        // "absent" would give true here.
        defaults.setBool(QStringLiteral("SidebarVisible"), false);
        defaults.setInt(QmDefaultsKey::WebserverPort, 8123);
        defaults.setString(QmDefaultsKey::VisionLanguage, QStringLiteral("de-DE"));
        defaults.setValue(QStringLiteral("List"), QStringList { QStringLiteral("a"), QStringLiteral("b") });
        EXPECT_FALSE(defaults.boolValue(QStringLiteral("SidebarVisible")));
    }
    // Registrations live in memory only; stored values are read back from the file with their types.
    QmDefaults reopened(file());
    EXPECT_FALSE(reopened.boolValue(QStringLiteral("SidebarVisible")));
    EXPECT_TRUE(reopened.contains(QStringLiteral("SidebarVisible")));
    EXPECT_EQ(reopened.intValue(QmDefaultsKey::WebserverPort), 8123);
    EXPECT_EQ(reopened.visionLanguage(), QStringLiteral("de-DE"));
    EXPECT_EQ(reopened.stringListValue(QStringLiteral("List")),
        (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_TRUE(reopened.stringValue(QStringLiteral("recoCurrency")).isEmpty());

    reopened.remove(QStringLiteral("SidebarVisible"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("SidebarVisible")));
    reopened.setValue(QmDefaultsKey::WebserverPort, QVariant()); // invalid = remove
    EXPECT_FALSE(reopened.contains(QmDefaultsKey::WebserverPort));
}

TEST_F(QmDefaultsTest, separateInstancesAreIndependentAndChangesAreSignalled)
{
    QmDefaults deviceA(file(QStringLiteral("a.ini")));
    QmDefaults deviceB(file(QStringLiteral("b.ini")));
    std::vector<std::pair<QString, QVariant>> spy;
    // A lambda connected without a context object runs directly in the emitting thread, so spy is
    // filled without the event loop running.
    QObject::connect(&deviceA, &QmDefaults::valueChanged,
        [&](const QString &key, const QVariant &value) { spy.emplace_back(key, value); });
    deviceA.setString(QStringLiteral("did"), QStringLiteral("device-a"));
    EXPECT_EQ(deviceA.stringValue(QStringLiteral("did")), QStringLiteral("device-a"));
    EXPECT_FALSE(deviceB.contains(QStringLiteral("did")));
    // ASSERT stops the test here, as spy[0] would be out of bounds on an empty vector.
    ASSERT_EQ(spy.size(), 1u);
    EXPECT_EQ(spy[0].first, QStringLiteral("did"));
    deviceA.remove(QStringLiteral("did"));
    deviceA.remove(QStringLiteral("did")); // not stored any more: no second signal
    // One entry comes from setString() and one from the first remove(). The removal carries an
    // invalid QVariant, which tells a listener that the key is gone.
    EXPECT_EQ(spy.size(), 2u);
    EXPECT_FALSE(spy[1].second.isValid());
}

TEST_F(QmDefaultsTest, webappFromLocalhostNeedsDebugMode)
{
    QmDefaults defaults(file());
    defaults.setBool(QmDefaultsKey::WebappUseLocalhost, true);
    // Compared with qmDebugMode() and not with a fixed value, so the test holds in both modes: a
    // stored true counts only in debug mode, a stored false gives false in either.
    EXPECT_EQ(defaults.webappUseLocalhost(), qmDebugMode());
    defaults.setBool(QmDefaultsKey::WebappUseLocalhost, false);
    EXPECT_FALSE(defaults.webappUseLocalhost());
}

TEST_F(QmDefaultsTest, concurrentWritersLoseNoKey)
{
    QmDefaults defaults(file());
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run; by reference, two
    // threads could build the same key names. Four threads with 20 keys each must leave 4 * 20 =
    // 80.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                defaults.setInt(QStringLiteral("k%1_%2").arg(t).arg(i), i);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(defaults.allKeys().size(), 80);
    // The last key of the last thread (t = 3, i = 19), read through a second object while the
    // first is still open.
    EXPECT_EQ(QmDefaults(file()).intValue(QStringLiteral("k3_19")), 19);
}

TEST(QmDefaultsStandard, livesInTheConfigFolderOfTheApplication)
{
    // Test processes run side by side, so the test main gives each a settings folder of its own:
    // named by the pid and more, as a later process with the same pid must not find these settings.
    const QString organisation = QCoreApplication::organizationName();
    EXPECT_TRUE(
        organisation.startsWith(QStringLiteral("Belvora-tests-%1-").arg(QCoreApplication::applicationPid())))
        << qPrintable(organisation);
    const QString own = QStringLiteral("/%1/Belvora-tests.ini").arg(organisation);
    EXPECT_TRUE(QmDefaults::standardFilePath().endsWith(own)) << qPrintable(QmDefaults::standardFilePath());
    // The slash belongs to the prefix, so a sibling folder whose name merely starts like the
    // config folder does not match.
    EXPECT_TRUE(QmDefaults::standardFilePath().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')));
    // Compares addresses: both calls must return the same object, not two equal ones.
    EXPECT_EQ(&QmDefaults::standard(), &QmDefaults::standard());
    EXPECT_EQ(QmDefaults::standard().filePath(), QmDefaults::standardFilePath());
}

// Writes are answered from memory by every object of the file at once and reach the file without
// the writer waiting for the disk: another reader finds them after sync() and after the last object ends.
TEST_F(QmDefaultsTest, objectsOfOneFileShareWritesAndTheFileFollows)
{
    // Held by pointer so that reset() can end this object while second stays alive.
    auto first = std::make_unique<QmDefaults>(file());
    first->setString(QStringLiteral("tree/selection"), QStringLiteral("recent"));
    QmDefaults second(file());
    EXPECT_EQ(second.stringValue(QStringLiteral("tree/selection")), QStringLiteral("recent"));
    second.setInt(QStringLiteral("Count"), 3);
    EXPECT_EQ(first->intValue(QStringLiteral("Count")), 3);

    // Called on second, yet the file must also hold the key that was set through first.
    second.sync();
    {
        QSettings reader(file(), QSettings::IniFormat);
        EXPECT_EQ(reader.value(QStringLiteral("tree/selection")).toString(), QStringLiteral("recent"));
        EXPECT_EQ(reader.value(QStringLiteral("Count")).toInt(), 3);
    }

    // Another process's write is read at the next sync(); this process's own keys stay.
    {
        QSettings other(file(), QSettings::IniFormat);
        other.setValue(QStringLiteral("FromElsewhere"), QStringLiteral("yes"));
        other.sync();
    }
    // The file may still hold Count = 3 when sync() reads it; the merge has to add FromElsewhere
    // without bringing the removed key back.
    first->remove(QStringLiteral("Count"));
    first->sync();
    EXPECT_EQ(second.stringValue(QStringLiteral("FromElsewhere")), QStringLiteral("yes"));
    EXPECT_FALSE(second.contains(QStringLiteral("Count")));

    first->setBool(QStringLiteral("Last"), true);
    // second is still alive and no sync() follows the write, so ending first must be enough for
    // Last to be found in the file.
    first.reset();
    QSettings reader(file(), QSettings::IniFormat);
    EXPECT_TRUE(reader.value(QStringLiteral("Last")).toBool());
    EXPECT_FALSE(reader.contains(QStringLiteral("Count")));
}
