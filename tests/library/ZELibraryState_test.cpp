/*
 * Checks by table which actions each library state allows, how the loading status limits its text
 * changes, and which texts a read error carries. No library is opened: the tests call the gating
 * functions, the status object and the exception directly. Time in the throttle test comes from a
 * variable, while the queued text changes still need the real event loop. The localizer set in the
 * last test serves all text lookups, so it is removed again at the end.
 */
#include "LibraryTestSupport.h"

#include "TestSupport.h"
#include "foundation/AppInfo.h"
#include "foundation/QmOperationQueue.h"
#include "library/QmLibraryTexts.h"
#include "library/QmLoadingStatus.h"
#include "library/ZELibraryGating.h"

#include <gtest/gtest.h>

TEST(LibraryActions, GatedByStateTable)
{
    const LibraryState states[]
        = { LibraryState::initializing, LibraryState::ready, LibraryState::closing, LibraryState::closed };
    const struct {
        const char *action;
        bool gated;
    } actions[] = {
        { "doSaveCopyToFolder", true },
        { "doSaveCopyTo", true },
        { "doSync", true },
        { "doSyncFull:", true },
        { "doImport", true },
        { "doImportFolder", true },
        { "doImportMenu", true },
        { "doImportFromGrandTotal", true },
        { "doExport", true },
        { "doReport", true },
        { "doNewEntry", true },
        { "doTrashDeletePermanentlyAll", true },
        { "doAddSearchTerm", true },
        { "saveDocument", false },
        { "doShowLog", false },
        { "", false },
    };
    // Tries every action in every state. A gated action is enabled in ready alone, so doSync is
    // off while closing, whereas saveDocument stays on in all four states.
    for (const auto &a : actions)
        for (LibraryState s : states)
            EXPECT_EQ(ZELibraryGating::isEnabled(a.action, s), !a.gated || s == LibraryState::ready)
                << a.action << " in " << libraryStateText(s).toStdString();
    // Equals the number of gated rows above, so gating a further action without adding a row fails
    // here.
    EXPECT_EQ(ZELibraryGating::gatedActions().size(), 13);
    // The values just outside the four states, 4 and -1, give an empty result and not some default
    // state.
    EXPECT_FALSE(libraryStateFromInt(4));
    EXPECT_FALSE(libraryStateFromInt(-1));
    EXPECT_EQ(libraryStateFromInt(2), LibraryState::closing);
}

// The throttle: counts always, refreshes the text at most once per half second, with the count
// current when the refresh runs.
TEST(LoadingStatus, ThrottleOnAnInjectedClock)
{
    QmLoadingStatus status;
    double now = 100.0;
    status.setClock([&] { return now; });
    status.reset();
    const QString loading = qmLibraryText("overlay.loading");
    EXPECT_EQ(status.message(), loading);
    const struct {
        // The steps are sums of sixteenths, which a double holds exactly, so the half-second limit
        // is hit without rounding. From 100.0 the clock reaches 100.1875 after three calls, then
        // 100.5 (refresh), 100.875 (none), 101.0 (refresh) and stays there for the last call.
        double advance; // seconds before the call
        qint64 count;
        bool refreshes;
    } steps[] = {
        { 0.0625, 1, false },
        { 0.0625, 2, false },
        { 0.0625, 3, false }, // within 0.2 s of the reset
        { 0.3125, 4, true }, // 0.5 s after the reset
        { 0.375, 5, false },
        { 0.125, 6, true },
        { 0.0, 7, false },
    };
    int refreshes = 0;
    // Connected after the reset, so only changes caused by the steps are counted.
    QObject::connect(&status, &QmLoadingStatus::messageChanged, [&] { ++refreshes; });
    for (const auto &s : steps) {
        now += s.advance;
        // The update time moves only when a refresh is due, which shows the decision at once,
        // before the queued text change has run.
        const double before = status.lastUpdateTime();
        status.countTransaction();
        EXPECT_EQ(status.transactionCount(), s.count);
        EXPECT_EQ(status.lastUpdateTime() != before, s.refreshes) << "count " << s.count;
    }
    EXPECT_EQ(status.message(), loading) << "the refresh is queued, never inside the call";
    testsupport::waitUntil([&] { return refreshes > 0; }, 2000);
    // The first wait ends with the first change. This one gives the second queued refresh time to
    // run too, or the count of 1 below would prove nothing.
    testsupport::waitUntil([] { return false; }, 50);
    // The refreshes were queued at counts 4 and 6, but both run after the last call and so read 7.
    EXPECT_EQ(status.message(), qmLibraryText("overlay.loading.transactions").arg(7))
        << "the count when the refresh runs";
    EXPECT_EQ(refreshes, 1) << "two queued refreshes with the same text change it once";
    status.reset();
    EXPECT_EQ(status.transactionCount(), 0);
    EXPECT_EQ(status.message(), loading);
}

TEST(DocumentReadError, TextsTable)
{
    const struct {
        DocumentReadError error;
        const char *name;
        const char *recovery;
    } cases[] = {
        { DocumentReadError::shouldNotOpen, "shouldNotOpen", nullptr },
        { DocumentReadError::invalidFormat, "invalidFormat", nullptr },
        { DocumentReadError::newerVersionRequired, "newerVersionRequired",
            "library.error.newerVersionRequired.recovery" },
        { DocumentReadError::internalDatabase, "internalDatabase",
            "library.error.internalDatabase.recovery" },
        { DocumentReadError::internalDatabaseNoRepair, "internalDatabaseNoRepair",
            "library.error.internalDatabase.recovery" },
        { DocumentReadError::workspaceNotCreated, "workspaceNotCreated", nullptr },
    };
    // Rows must keep the order of the error values: shouldNotOpen has to have code 0,
    // internalDatabase 3 and workspaceNotCreated 5.
    int position = 0;
    for (const auto &c : cases) {
        const DocumentReadException e(c.error, "technical");
        const QString reasonKey = QStringLiteral("library.error.") + c.name;
        EXPECT_EQ(documentReadErrorName(c.error), c.name);
        EXPECT_EQ(e.code(), position++) << "the code is the case's position";
        // A key without a text comes back as itself, so a result that differs from the key proves
        // that a text exists.
        EXPECT_NE(qmLibraryText(reasonKey), reasonKey) << "a text exists for " << c.name;
        EXPECT_EQ(e.failureReason(), qmLibraryText(reasonKey));
        EXPECT_EQ(
            e.localizedDescription(), qmLibraryText("library.error.title") + "\n" + qmLibraryText(reasonKey));
        // Rows with nullptr expect an empty suggestion, not a missing-key text.
        EXPECT_EQ(e.recoverySuggestion(), c.recovery ? qmLibraryText(c.recovery) : QString());
        EXPECT_EQ(e.message(), "technical") << "the log keeps the technical reason";
    }
    // The user interface's table wins; keys it does not know fall back to the built-in text.
    qmSetLibraryLocalizer([](const QString &key) {
        return key == "library.error.title" ? QStringLiteral("Übersetzt") : QString();
    });
    EXPECT_EQ(qmLibraryText("library.error.title"), "Übersetzt");
    EXPECT_NE(qmLibraryText("library.error.invalidFormat"), "library.error.invalidFormat");
    EXPECT_EQ(qmLibraryText("no.such.key"), "no.such.key");
    qmSetLibraryLocalizer({});
}
