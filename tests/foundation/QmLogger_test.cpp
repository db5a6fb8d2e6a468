/*
 * Exercises the path of a log record from a QmLogger through a QmLogHub to its sinks and, for the
 * file sink, on to disk. The hub tests register RecordingHandler objects on a local hub, log, and
 * compare copies of what arrived. The file tests either check the text of formatLine directly or
 * write to a temporary folder and read the current and previous files back. Tests that install the
 * Qt message bridge use the shared hub instead, so they remove the bridge and their handler before
 * checking results. Delivery is finished when a log call returns, which is why records are read
 * without waiting.
 */
#include "foundation/QmLogger.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace
{

// Owns copies of what log() received. The file and function names arrive as raw pointers, so they
// are converted to QString rather than kept.
struct Record {
    QmLogLevel level;
    QString file;
    QString function;
    qint64 line;
    QString context;
    QString message;
    QVariant userInfo;
};

// A sink that stores its records and can run a callback for each one. The callback lets a test
// change the hub or log again in the middle of a delivery.
class RecordingHandler : public QmLogHandler
{
public:
    explicit RecordingHandler(QString name = QString())
        : name(std::move(name))
    {
    }
    void log(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QString &message, const QVariant &userInfo) override
    {
        {
            // The lock covers only the recording. It ends before onLog runs, because a callback
            // that logs again re-enters this method on the same thread, and a plain QMutex would
            // deadlock there.
            QMutexLocker locker(&mutex);
            records.push_back({ level, QString::fromUtf8(file), QString::fromUtf8(function), line, context,
                message, userInfo });
            // Several handlers may share one order vector. Each handler locks only its own mutex,
            // so sharing suits tests that log from a single thread.
            if (order)
                order->push_back(name);
        }
        // Runs after the record is stored, so a nested record always lands behind the one that
        // caused it.
        if (onLog)
            onLog(message);
    }
    void flush() override { ++flushes; }
    // Returns a copy made under the lock, so a test can inspect it while other threads may still
    // log.
    std::vector<Record> snapshot()
    {
        QMutexLocker locker(&mutex);
        return records;
    }

    QString name;
    QMutex mutex;
    std::vector<Record> records;
    // Not owned: the vector must outlive the logging done through this handler.
    std::vector<QString> *order = nullptr;
    std::function<void(const QString &)> onLog;
    int flushes = 0;
};

} // namespace

// Registration is a set, not a count: after two adds the handler gets one copy of a record, and a
// single removal is enough to detach it.
TEST(QmLogHub, duplicateRegistrationIsIgnoredAndOneRemovalRemoves)
{
    QmLogHub hub;
    auto h = std::make_shared<RecordingHandler>();
    hub.addHandler(h);
    hub.addHandler(h);
    QmLogger logger(hub);
    logger.info(QStringLiteral("one"));
    EXPECT_EQ(h->snapshot().size(), 1u);
    hub.removeHandler(h);
    EXPECT_FALSE(hub.containsHandler(h.get()));
    logger.info(QStringLiteral("two"));
    EXPECT_EQ(h->snapshot().size(), 1u);
    hub.removeHandler(h); // not registered: nothing happens
}

TEST(QmLogHub, deliversInRegistrationOrderAndFlushesAll)
{
    QmLogHub hub;
    std::vector<QString> order;
    std::vector<std::shared_ptr<RecordingHandler>> handlers;
    // The names are deliberately out of alphabetical order, so a hub that sorted its handlers
    // would give a, b, c and fail.
    for (const char *name : { "c", "a", "b" }) {
        auto h = std::make_shared<RecordingHandler>(QString::fromLatin1(name));
        h->order = &order;
        hub.addHandler(h);
        handlers.push_back(h);
    }
    QmLogger(hub).warning(QStringLiteral("x"));
    EXPECT_EQ(
        order, (std::vector<QString> { QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b") }));
    hub.flush();
    for (const auto &h : handlers)
        EXPECT_EQ(h->flushes, 1);
}

TEST(QmLogHub, handlerRemovingItselfStillLetsTheSnapshotFinish)
{
    QmLogHub hub;
    auto first = std::make_shared<RecordingHandler>();
    auto second = std::make_shared<RecordingHandler>();
    // The callback captures the shared pointer by reference. A copy stored inside the handler it
    // points to would form a cycle and keep the handler alive for good.
    first->onLog = [&](const QString &) { hub.removeHandler(first.get()); };
    hub.addHandler(first);
    hub.addHandler(second);
    QmLogger logger(hub);
    logger.info(QStringLiteral("one"));
    logger.info(QStringLiteral("two"));
    // The first handler gets "one", removes itself during that delivery and misses "two". The
    // second gets both: taking an entry out must not make the running delivery skip its neighbour.
    EXPECT_EQ(first->snapshot().size(), 1u);
    ASSERT_EQ(second->snapshot().size(), 2u);
    EXPECT_EQ(second->snapshot()[1].message, QStringLiteral("two"));
}

// Calls back into the hub from inside a delivery, which works only if the hub holds no
// non-recursive lock while it calls its handlers.
TEST(QmLogHub, handlerThatLogsAndRegistersDoesNotDeadlock)
{
    QmLogHub hub;
    auto h = std::make_shared<RecordingHandler>();
    auto late = std::make_shared<RecordingHandler>();
    QmLogger logger(hub);
    h->onLog = [&](const QString &message) {
        // Without this check the inner record would trigger the callback again and recurse without
        // end.
        if (message == QStringLiteral("outer")) {
            hub.addHandler(late);
            logger.debug(QStringLiteral("inner"));
        }
    };
    hub.addHandler(h);
    logger.info(QStringLiteral("outer"));
    const auto records = h->snapshot();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, QStringLiteral("outer"));
    EXPECT_EQ(records[1].message, QStringLiteral("inner"));
    // The late handler joined after the outer snapshot, so it saw only the inner record.
    ASSERT_EQ(late->snapshot().size(), 1u);
    EXPECT_EQ(late->snapshot()[0].message, QStringLiteral("inner"));
}

// Adds and removes handlers on four threads while the same threads log, so the handler list
// changes during deliveries. The permanent handler must still receive every record.
TEST(QmLogHub, concurrentLoggingAndRegistrationLosesNothing)
{
    QmLogHub hub;
    auto h = std::make_shared<RecordingHandler>();
    hub.addHandler(h);
    QmLogger logger(hub);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                logger.info(QStringLiteral("m"));
                auto extra = std::make_shared<RecordingHandler>();
                hub.addHandler(extra);
                hub.removeHandler(extra);
            }
        });
    for (auto &t : threads)
        t.join();
    // Four threads with 500 records each make 2000. The extra handlers keep their own records and
    // do not add to this count.
    EXPECT_EQ(h->snapshot().size(), 2000u);
}

TEST(QmLogger, passesLevelPlaceContextAndUserInfo)
{
    QmLogHub hub;
    auto h = std::make_shared<RecordingHandler>();
    hub.addHandler(h);
    QmLogger logger(hub, QStringLiteral("ctx"));
    // Pairs a call with the level it must produce. The records are matched to the cases by index,
    // so the calls run in list order.
    struct Case {
        std::function<void()> call;
        QmLogLevel level;
    };
    const std::vector<Case> cases = {
        { [&] { logger.error(QStringLiteral("m")); }, QmLogLevel_error },
        { [&] { logger.warning(QStringLiteral("m")); }, QmLogLevel_warning },
        { [&] { logger.userWarn(QStringLiteral("m")); }, QmLogLevel_userWarn },
        { [&] { logger.user(QStringLiteral("m"), 42); }, QmLogLevel_user },
        { [&] { logger.info(QStringLiteral("m")); }, QmLogLevel_info },
        { [&] { logger.debug(QStringLiteral("m")); }, QmLogLevel_debug },
    };
    for (const auto &c : cases)
        c.call();
    const auto records = h->snapshot();
    ASSERT_EQ(records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(records[i].level, cases[i].level);
        EXPECT_EQ(records[i].context, QStringLiteral("ctx"));
        // Only the end of the path is compared, since the part before it depends on how the build
        // names its source files.
        EXPECT_TRUE(records[i].file.endsWith(QStringLiteral("QmLogger_test.cpp")))
            << records[i].file.toStdString();
        EXPECT_GT(records[i].line, 0);
        // GoogleTest places a test's code in a method named TestBody, and the lambdas are defined
        // inside it.
        EXPECT_TRUE(records[i].function.contains(QStringLiteral("TestBody")));
    }
    // Index 3 is the user() call, the one case that passes a value. The others must deliver an
    // invalid QVariant, not a default such as 0.
    EXPECT_EQ(records[3].userInfo, QVariant(42));
    EXPECT_FALSE(records[0].userInfo.isValid());

    QmLogger global(hub);
    global.info(QStringLiteral("m"));
    // A logger built without a context passes a null string, which is stricter than an empty one.
    EXPECT_TRUE(h->snapshot().back().context.isNull());
}

TEST(QmLogger, valueAndObjectReturnWhatTheyWereGiven)
{
    QmLogHub hub;
    auto h = std::make_shared<RecordingHandler>();
    hub.addHandler(h);
    QmLogger logger(hub);
    EXPECT_EQ(logger.value(QStringLiteral("n"), 7), 7);
    const QString s = QStringLiteral("abc");
    // Comparing addresses proves that object() hands back the caller's own object and not an equal
    // copy.
    EXPECT_EQ(&logger.object(s), &s);
    EXPECT_TRUE(h->snapshot().empty());
}

TEST(QmLogger, levelsContainTheMoreSevereOnes)
{
    const QmLogLevel levels[] = { QmLogLevel_error, QmLogLevel_warning, QmLogLevel_userWarn, QmLogLevel_user,
        QmLogLevel_info, QmLogLevel_timer, QmLogLevel_debug, QmLogLevel_all };
    // Levels are bit masks that grow along this list: masking one with its predecessor must give
    // the predecessor back. Because that holds for neighbours, it holds across the list, so a sink
    // set to info also accepts warnings and errors.
    for (std::size_t i = 1; i < std::size(levels); ++i)
        EXPECT_EQ(levels[i] & levels[i - 1], levels[i - 1]);
    EXPECT_EQ(qmLogLevelName(QmLogLevel_userWarn), QStringLiteral("UWARN"));
}

TEST(QmFileLogHandler, formatsOneLinePerRecord)
{
    // A fixed offset of 3600 seconds gives +01:00 on any machine, whatever its local time zone is.
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::OffsetFromUTC, 3600);
    // The directory is cut from the path, the line break becomes a backslash and an n, and the
    // empty context leaves no brackets behind.
    EXPECT_EQ(QmFileLogHandler::formatLine(date, QmLogLevel_warning, "/src/sync/Sync.cpp", "void f()", 12,
                  QString(), QStringLiteral("#sync a\nb")),
        QStringLiteral("2026-03-04T05:06:07.089+01:00 WARN Sync.cpp:12 void f() #sync a\\nb"));
    // Empty parts keep their separators: the missing file name leaves ":0", and the missing
    // function leaves two spaces before the bracketed context.
    EXPECT_EQ(QmFileLogHandler::formatLine(
                  date, QmLogLevel_info, "", "", 0, QStringLiteral("c"), QStringLiteral("m")),
        QStringLiteral("2026-03-04T05:06:07.089+01:00 INFO :0  [c] m"));
}

// Lines of one second share the second's text: each still shows its own milliseconds, offset and year.
TEST(QmFileLogHandler, showsEachLinesOwnTime)
{
    const QDateTime base(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::OffsetFromUTC, 3600);
    // The order matters, because text kept from one line could leak into the next. The
    // milliseconds go 0, 999 and back to 1 within a second, then the second changes. The next
    // entry is the base instant plus 42 ms at -05:00, so it reads 23:06:07.042 on the day before.
    // The 1969 entry lies 993 ms before the epoch, where rounding towards zero would pick the
    // wrong second. Years 12026 and 950 do not have four digits, and the last entry returns to the
    // first second.
    const QDateTime dates[] = { base, base.addMSecs(999), base.addMSecs(1), base.addMSecs(1000),
        base.toOffsetFromUtc(-18000).addMSecs(42),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 7), Qt::UTC),
        QDateTime(QDate(12026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC),
        QDateTime(QDate(950, 1, 2), QTime(3, 4, 5, 6), Qt::UTC), base.addMSecs(2) };
    // The expected time comes from Qt's own ISO formatter, so the sink's output must match it
    // character for character.
    for (const QDateTime &date : dates)
        EXPECT_EQ(QmFileLogHandler::formatLine(
                      date, QmLogLevel_info, "f.cpp", "g", 1, QString(), QStringLiteral("m")),
            date.toOffsetFromUtc(date.offsetFromUtc()).toString(Qt::ISODateWithMs)
                + QStringLiteral(" INFO f.cpp:1 g m"));
}

// A file name from outside may hold line breaks, terminal escapes and line separators: the record stays
// one line that says what the name held.
TEST(QmFileLogHandler, escapesWhatCouldFakeARecordOrDriveATerminal)
{
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::OffsetFromUTC, 3600);
    // Line feed and carriage return get their short escapes. Other control characters and the
    // Unicode line separator become \x{...} with lower-case hex and no leading zeros, so a
    // vertical tab shows as \x{b}. Tabs and ordinary letters such as ä pass unchanged.
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("a\n2026-03-04T05:06:07.089+01:00 ERROR x.pdf"), QStringLiteral("a\\n2026-03-04T05:06:07.089+01:00 ERROR x.pdf")},
        {QStringLiteral("b\r.pdf"), QStringLiteral("b\\r.pdf")},
        {QStringLiteral("\x1b[2Jc.pdf"), QStringLiteral("\\x{1b}[2Jc.pdf")},
        {QStringLiteral("d\u2028e\u0085f\vg.pdf"), QStringLiteral("d\\x{2028}e\\x{85}f\\x{b}g.pdf")},
        {QStringLiteral("Tab\tand Umlaut \u00e4.pdf"), QStringLiteral("Tab\tand Umlaut \u00e4.pdf")},
    };
    for (const auto &c : cases) {
        const QString line = QmFileLogHandler::formatLine(date, QmLogLevel_info, "f.cpp", "g", 1, QString(),
            QStringLiteral("#import ") + c.name);
        EXPECT_EQ(line, QStringLiteral("2026-03-04T05:06:07.089+01:00 INFO f.cpp:1 g #import ") + c.shown);
    }
}

TEST(QmFileLogHandler, writesFiltersAndRotates)
{
    testsupport::TempFolder dir;
    const QString folder = dir.filePath(QStringLiteral("Logs"));
    {
        QmFileLogHandler sink(folder, QmLogLevel_info);
        QmLogHub hub;
        // The hub wants a shared pointer, but the sink lives on the stack, so the deleter does
        // nothing. Without it the last reference would delete a stack object.
        auto shared = std::shared_ptr<QmFileLogHandler>(&sink, [](QmFileLogHandler *) {});
        hub.addHandler(shared);
        QmLogger logger(hub);
        logger.info(QStringLiteral("first run"));
        logger.debug(QStringLiteral("not kept"));
        sink.flush();
        // Detached while the sink still exists, as the shared pointer does not extend its life.
        hub.removeHandler(shared);
    }
    QFile current(folder + QStringLiteral("/belvora.log"));
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    QByteArray text = current.readAll();
    current.close();
    EXPECT_TRUE(text.contains(" INFO QmLogger_test.cpp:")) << text.constData();
    // The newline in the search text shows that the message ends its line.
    EXPECT_TRUE(text.contains("first run\n"));
    EXPECT_FALSE(text.contains("not kept"));

    // A new run moves the last run's file to the previous one.
    QmFileLogHandler second(folder, QmLogLevel_debug);
    second.setMaxFileSize(1024);
    second.log(QmLogLevel_debug, "f.cpp", "g", 1, QString(), QStringLiteral("second run"), {});
    EXPECT_TRUE(dir.read(QStringLiteral("Logs/belvora.previous.log")).contains("first run"));
    EXPECT_TRUE(dir.read(QStringLiteral("Logs/belvora.log")).contains("second run"));
    EXPECT_EQ(second.currentFilePath(), folder + QStringLiteral("/belvora.log"));

    // Passing the size limit rotates again; the current file stays below the limit.
    for (int i = 0; i < 40; ++i)
        second.log(
            QmLogLevel_info, "f.cpp", "g", 1, QString(), QStringLiteral("line %1 ").arg(i).repeated(4), {});
    // The lines take roughly 75 bytes each, so 40 of them come to about 3000 bytes and pass the
    // limit of 1024 more than once.
    EXPECT_LE(QFile(folder + QStringLiteral("/belvora.log")).size(), 1024);
    // The word "line" occurs only in the loop's messages, so finding it here proves that a
    // rotation happened during the loop.
    EXPECT_TRUE(dir.read(QStringLiteral("Logs/belvora.previous.log")).contains("line"));
    EXPECT_TRUE(dir.read(QStringLiteral("Logs/belvora.log")).contains("line 39"));
}

// A batch of records (the change lines of a large save) reads as the same records logged one by one:
// the same lines, turning to a new file before the same line, and every other sink gets each record.
TEST(QmFileLogHandler, aBatchWritesTheLinesOfSingleRecordsAndTurnsAtTheSameLine)
{
    testsupport::TempFolder dir;
    QStringList messages;
    // Repeating the text one to three times varies the line length, so the turn to a new file can
    // fall at different places. The three umlauts take six bytes in UTF-8, so a limit counted in
    // characters instead of bytes would turn at another line.
    for (int i = 0; i < 60; ++i)
        messages << QStringLiteral("Changed object: {\"_id\":\"%1\",\"title\":\"Rechnung \u00e4\u00f6\u00fc\"}").arg(i).repeated(1 + i % 3);
    messages << QStringLiteral("line\nbreak");
    // Cuts each line after its first space, which drops the timestamp: the two sinks write at
    // different moments. The empty piece after the last newline has no space, so indexOf gives -1
    // and mid(0) leaves it as it is.
    const auto withoutTimes = [](const QByteArray &text) {
        QList<QByteArray> lines = text.split('\n');
        for (QByteArray &line : lines)
            line = line.mid(line.indexOf(' ') + 1);
        return lines;
    };
    // The messages come to about nine thousand bytes with their prefixes, so the two smaller
    // limits are both passed in the middle of the batch.
    for (const qint64 limit : { qint64(1024), qint64(4096), QmFileLogHandler::kDefaultMaxFileSize }) {
        const QString single = dir.filePath(QStringLiteral("Single-%1").arg(limit));
        const QString batch = dir.filePath(QStringLiteral("Batch-%1").arg(limit));
        {
            QmFileLogHandler one(single, QmLogLevel_info);
            one.setMaxFileSize(limit);
            one.log(QmLogLevel_info, "f.cpp", "g", 1, QString(), QStringLiteral("start"), {});
            for (const QString &m : messages)
                one.log(QmLogLevel_info, "f.cpp", "g", 1, QString(), m, {});

            auto together = std::make_shared<QmFileLogHandler>(batch, QmLogLevel_info);
            together->setMaxFileSize(limit);
            auto recorder = std::make_shared<RecordingHandler>();
            QmLogHub hub;
            hub.addHandler(together);
            hub.addHandler(recorder);
            QmLogger logger(hub);
            // Sent to the sink directly and not through the hub, so the recorder does not count
            // it.
            together->log(QmLogLevel_info, "f.cpp", "g", 1, QString(), QStringLiteral("start"), {});
            hub.logBatch(QmLogLevel_info, "f.cpp", "g", 1, QString(), messages);
            // Below the file sink's level, yet the recorder, which does not filter, must still get
            // it.
            logger.logBatch(QmLogLevel_debug, { QStringLiteral("not kept") });
            const std::vector<Record> records = recorder->snapshot();
            // The 61 messages of the batch plus the one debug record make 62.
            ASSERT_EQ(records.size(), size_t(messages.size() + 1));
            for (qsizetype i = 0; i < messages.size(); ++i) {
                EXPECT_EQ(records[size_t(i)].message, messages[i]);
                EXPECT_EQ(records[size_t(i)].level, QmLogLevel_info);
                EXPECT_EQ(records[size_t(i)].line, 1);
            }
            EXPECT_EQ(records.back().message, QStringLiteral("not kept"));
        }
        // Both files are compared: a batch that turned one line early or late would hold the same
        // lines, but split differently between the two.
        for (const char *name : { "belvora.log", "belvora.previous.log" }) {
            const QByteArray expected = dir.read(QFileInfo(single).fileName() + QLatin1Char('/') + QLatin1String(name));
            const QByteArray got = dir.read(QFileInfo(batch).fileName() + QLatin1Char('/') + QLatin1String(name));
            EXPECT_EQ(withoutTimes(got), withoutTimes(expected)) << name << " at " << limit;
            if (limit < 4096)
                EXPECT_LE(got.size(), limit);
        }
        EXPECT_TRUE(dir.read(QFileInfo(batch).fileName() + QStringLiteral("/belvora.log")).contains("line\\nbreak"));
        EXPECT_FALSE(dir.read(QFileInfo(batch).fileName() + QStringLiteral("/belvora.log")).contains("not kept"));
    }
}

// A second start that could not hand over to the running one writes the same folder.
TEST(QmFileLogHandler, aSecondWriterOfTheFolderAppendsAndRotatesNothing)
{
    testsupport::TempFolder dir;
    const QString folder = dir.filePath(QStringLiteral("Logs"));
    QmFileLogHandler running(folder, QmLogLevel_info);
    running.log(QmLogLevel_info, "f.cpp", "g", 1, QString(), QStringLiteral("running before"), {});
    {
        QmFileLogHandler second(folder, QmLogLevel_info);
        // Less than two lines fit in 64 bytes, so a writer that did rotate would have done so
        // within these four records.
        second.setMaxFileSize(64);
        for (int i = 0; i < 4; ++i)
            second.log(QmLogLevel_info, "f.cpp", "g", 1, QString(), QStringLiteral("second %1").arg(i), {});
    }
    running.log(QmLogLevel_info, "f.cpp", "g", 1, QString(), QStringLiteral("running after"), {});
    const QByteArray text = dir.read(QStringLiteral("Logs/belvora.log"));
    for (const char *line : { "running before", "second 0", "second 3", "running after" })
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/belvora.previous.log")));

    // Once the running one is gone, the next run takes the folder and starts a new file as usual.
    running.setFolder(dir.filePath(QStringLiteral("Elsewhere")));
    QmFileLogHandler next(folder, QmLogLevel_info);
    next.log(QmLogLevel_info, "f.cpp", "g", 1, QString(), QStringLiteral("next run"), {});
    // "running after" was the last line of the shared file, so finding it here shows that the old
    // content moved when the new run took over.
    EXPECT_TRUE(dir.read(QStringLiteral("Logs/belvora.previous.log")).contains("running after"));
    EXPECT_FALSE(dir.read(QStringLiteral("Logs/belvora.log")).contains("running after"));
}

// The category name supplies the tag: "belvora.testArea" turns into "#testArea" in front of the
// message, while a plain qWarning gets no tag.
Q_LOGGING_CATEGORY(lcTestArea, "belvora.testArea")

TEST(QmLogger, qtMessagesReachTheHub)
{
    auto h = std::make_shared<RecordingHandler>();
    QmLogHub::shared().addHandler(h);
    qmInstallQtMessageHandler();
    qWarning("plain %d", 1);
    qCCritical(lcTestArea) << "broken";
    // The bridge acts on the whole process, so leaving it installed would send Qt messages of
    // later tests to the shared hub.
    qmRemoveQtMessageHandler();
    QmLogHub::shared().removeHandler(h);
    const auto records = h->snapshot();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, QmLogLevel_warning);
    EXPECT_EQ(records[0].message, QStringLiteral("plain 1"));
    EXPECT_EQ(records[1].level, QmLogLevel_error);
    EXPECT_EQ(records[1].message, QStringLiteral("#testArea broken"));
}

TEST(QmLogger, debugModeFollowsTheBuildUnlessSwitched)
{
    // An invalid stored value means that the user default is not set. The inputs are ranked:
    // environment first, then the stored value, then the build type. So "0" turns the mode off
    // even with a stored true in a debug build.
    struct Case {
        QByteArray environment;
        QVariant stored;
        bool debugBuild;
        bool on;
    };
    const Case cases[] = {
        { {}, {}, false, false }, // release build, nothing set: off
        { {}, {}, true, true }, // debug build, nothing set: on
        { {}, true, false, true }, // the user default switches a release build on
        { {}, false, true, false }, // ... and a debug build off
        { "1", false, false, true }, // the environment wins over both
        { "0", true, true, false },
        { "yes", {}, false, true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(qmDebugModeFrom(c.environment, c.stored, c.debugBuild), c.on)
            << c.environment.constData() << " " << c.stored.toString().toStdString() << " " << c.debugBuild;
    // The actual value depends on the environment and build of the test run, so only its stability
    // between two calls is checked.
    const bool first = qmDebugMode();
    EXPECT_EQ(qmDebugMode(), first);
}

TEST(QmLogger, qtMessageRaisedInsideASinkDoesNotLoop)
{
    auto h = std::make_shared<RecordingHandler>();
    std::atomic<int> depth { 0 };
    h->onLog = [&](const QString &) {
        // The cap keeps a looping bridge from overflowing the stack: it would stop at ten records
        // and fail the check below instead of crashing.
        if (++depth < 10)
            qWarning("raised by a sink");
    };
    QmLogHub::shared().addHandler(h);
    qmInstallQtMessageHandler();
    qmLog().info(QStringLiteral("#test outer"));
    qmRemoveQtMessageHandler();
    QmLogHub::shared().removeHandler(h);
    // The outer record and one bridged Qt message; the message raised while bridging goes to stderr.
    EXPECT_EQ(h->snapshot().size(), 2u);
}
