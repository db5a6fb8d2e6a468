/*
 * Runs package imports from a folder holding Info.json, which names the items, and a Files folder
 * with their contents. Most tests write such a package, call handlePackageImport with a session
 * and a fake target, and then read three results: the items queued on the target, the notes left
 * in the session and the messages in the log. Between them they fix which entries are accepted,
 * how texts are cut and cleaned, and what is logged about the rest. The last tests cover the
 * shortening of paths for display and the GrandTotal import.
 */
#include "app/shell/ZEPackageImport.h"

#include "AppShellTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

using testsupport::TempFolder;

// The manifest bytes are written unchanged, so a test can pass broken JSON. Files/a.pdf is always
// present, which makes an entry naming it importable. The package name is fixed, so each package
// needs its own TempFolder.
QString makePackage(const TempFolder &dir, const QByteArray &info)
{
    const QString package = dir.filePath(QStringLiteral("x.belvora-package"));
    dir.write(QStringLiteral("x.belvora-package/Info.json"), info);
    dir.write(QStringLiteral("x.belvora-package/Files/a.pdf"), "%PDF-1.4");
    return package;
}

// Each of these manifests queues nothing and logs exactly one message. Only the start of the
// message is compared.
TEST(PackageImport, RefusedDescriptions)
{
    struct Case {
        const char *name;
        QByteArray info;
        QString warning;
    };
    // Valid JSON that is not an object gets the same message as text that does not parse. A single
    // non-object in files rejects the whole array, even though a.pdf beside it would be
    // importable.
    const Case cases[] = {
        {"array", "[1,2]", QStringLiteral("No Info.json found in package ")},
        {"not json", "{nope", QStringLiteral("No Info.json found in package ")},
        {"no files", R"({"note":"n"})", QStringLiteral("No 'files' array in package ")},
        {"a number in files", R"({"files":[{"filename":"a.pdf"},5]})", QStringLiteral("No 'files' array in package ")},
        {"nothing listed", R"({"note":"","files":[]})", QStringLiteral("Package ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const QString package = makePackage(dir, c.info);
        FakeImportTarget target;
        ZEAppImportSession session;
        // Created before the call so that it catches the messages, and anew in each pass so that
        // the count of one belongs to this case alone.
        LogCapture log;
        handlePackageImport(package, session, &target);
        EXPECT_TRUE(target.singles.isEmpty());
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages().constFirst().startsWith(c.warning)) << log.messages().constFirst().toStdString();
    }
    // A share of nothing the program takes is said in the library's log, not dropped unseen.
    TempFolder dir;
    FakeImportTarget target;
    ZEAppImportSession session;
    LogCapture log;
    // The manifest itself is well formed; its only entry is dropped because of the file: URL. The
    // closing summary is then the single message.
    handlePackageImport(makePackage(dir, R"({"files":[{"url":"file:///etc/passwd"}]})"), session, &target);
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().constFirst().endsWith(QStringLiteral("holds nothing to import")));
}

// Of the fourteen entries three are queued, in manifest order: a.pdf, the https address and
// missing.pdf.
TEST(PackageImport, ItemsAreQueuedOnlyWhenTheyStayInside)
{
    TempFolder dir;
    TempFolder outside;
    outside.write(QStringLiteral("secret.pdf"), "%PDF-1.4");
    const QString package = makePackage(dir, R"({"note":"shared","files":[
        {"filename":"a.pdf","url":"https://shop.example/r","title":"Receipt"},
        {"filename":""},{"filename":"."},{"filename":".."},{"filename":"../Info.json"},{"filename":"a/b"},
        {"filename":"link.pdf"},{"filename":"info.pdf"},{"filename":"folder"},{"filename":"sibling.pdf"},
        {"url":"https://example.com/x.pdf","name":"Named"},
        {"url":"file:///etc/passwd"},
        {"url":"not a url at all"},
        {"title":5,"name":"fallback","filename":"missing.pdf"}]})");
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret.pdf")), package + QStringLiteral("/Files/link.pdf")));
    // This link stays inside the package but leads out of Files, and that is enough to refuse it.
    ASSERT_TRUE(QFile::link(package + QStringLiteral("/Info.json"), package + QStringLiteral("/Files/info.pdf")));
    ASSERT_TRUE(QDir().mkpath(package + QStringLiteral("/Files/folder")));
    // A folder beside Files whose name begins like it is not Files.
    dir.write(QStringLiteral("x.belvora-package/Files2/secret.pdf"), "%PDF-1.4");
    // Once resolved, the target path begins with the text of the Files path, so a prefix
    // comparison without the trailing separator would let it through.
    ASSERT_TRUE(QFile::link(package + QStringLiteral("/Files2/secret.pdf"), package + QStringLiteral("/Files/sibling.pdf")));
    FakeImportTarget target;
    ZEAppImportSession session;
    handlePackageImport(package, session, &target);
    EXPECT_EQ(session.notes, QStringLiteral("shared"));
    ASSERT_EQ(target.singles.size(), 3);
    EXPECT_EQ(target.singles[0].url, QUrl::fromLocalFile(package + QStringLiteral("/Files/a.pdf")));
    // With both a filename and a url, the file is what gets queued and the url is kept as its
    // source.
    EXPECT_EQ(target.singles[0].source, QStringLiteral("https://shop.example/r"));
    EXPECT_EQ(target.singles[0].title, QStringLiteral("Receipt"));
    EXPECT_EQ(target.singles[0].notes, QStringLiteral("shared"));
    EXPECT_EQ(target.singles[1].url, QUrl(QStringLiteral("https://example.com/x.pdf")));
    // An entry with only a url is queued as that address and has no separate source.
    EXPECT_EQ(target.singles[1].source, QString());
    EXPECT_EQ(target.singles[1].title, QStringLiteral("Named"));
    // The file does not exist, yet the entry is queued: an entry is refused here for where it
    // leads, not for being absent.
    EXPECT_EQ(target.singles[2].url, QUrl::fromLocalFile(package + QStringLiteral("/Files/missing.pdf")));
    // The title is the number 5 and not a string, so the name is used instead.
    EXPECT_EQ(target.singles[2].title, QStringLiteral("fallback"));
}

// A title or note of any length from a package is cut to its bound before anything is queued.
TEST(PackageImport, OutsideTextsAreCutToTheirBounds)
{
    TempFolder dir;
    const QString title(100000, QLatin1Char('t'));
    const QString note(200000, QLatin1Char('n'));
    // Both texts consist of plain letters, so they can be joined into the JSON without escaping.
    // They exceed the bounds checked below: 100,000 characters against 1,000 for a title, and
    // 200,000 against 100,000 for a note.
    const QString package = makePackage(dir,
        R"({"note":")" + note.toUtf8() + R"(","files":[{"filename":"a.pdf","title":")" + title.toUtf8() + R"("}]})");
    FakeImportTarget target;
    ZEAppImportSession session;
    handlePackageImport(package, session, &target);
    ASSERT_EQ(target.singles.size(), 1);
    ASSERT_TRUE(target.singles[0].title.has_value());
    EXPECT_EQ(*target.singles[0].title, title.left(1000));
    EXPECT_EQ(session.notes, note.left(100000));
}

// Titles and notes of a package come from another program: control characters (a line break, a bell,
// a terminal's escape) and the overrides that turn a name round are not kept.
TEST(PackageImport, OutsideTextsLoseControlCharactersAndOverrides)
{
    TempFolder dir;
    // In a raw literal the backslash sequences reach the manifest as written, and the JSON parser
    // is what turns them into real control characters.
    const QString package = makePackage(dir,
        QString::fromUtf8(R"({"note":"first line\r\nsecond\u0007 line\u202e","files":[
            {"filename":"a.pdf","title":"Receipt\nPaid\u0007\u001b[2J now"},
            {"url":"https://shop.example/x.pdf","name":"Rechnung\u202egpj.pdf"}]})").toUtf8());
    FakeImportTarget target;
    ZEAppImportSession session;
    handlePackageImport(package, session, &target);
    ASSERT_EQ(target.singles.size(), 2);
    // The line break becomes a space, so the words stay apart, while the bell and the escape
    // character vanish. The [2J that followed the escape is ordinary text and remains.
    EXPECT_EQ(target.singles[0].title.value_or(QString()), QStringLiteral("Receipt Paid[2J now"));
    EXPECT_EQ(target.singles[1].title.value_or(QString()), QStringLiteral("Rechnunggpj.pdf"));
    // A note may keep its lines, unlike a title: \r\n becomes \n, and the bell and the final
    // override are removed.
    EXPECT_EQ(session.notes, QStringLiteral("first line\nsecond line"));
}

// A package owns only the files in its own Files folder: a Files that links to another folder, or a hard
// link to a file elsewhere, imports nothing of them; names that are no file of the package are told.
TEST(PackageImport, NothingThePackageDoesNotOwnIsQueued)
{
    TempFolder outside;
    outside.write(QStringLiteral("a.pdf"), "%PDF-1.4 private");
    outside.write(QStringLiteral("secret.pdf"), "%PDF-1.4 secret");
    {
        TempFolder dir;
        // Written without makePackage, which would create a real Files folder and leave no free
        // name for the link below.
        dir.write(QStringLiteral("x.belvora-package/Info.json"), R"({"files":[{"filename":"a.pdf"}]})");
        const QString package = dir.filePath(QStringLiteral("x.belvora-package"));
        // An empty name gives the path of the outside folder itself. That folder has its own
        // a.pdf, so the entry would be found if the link were followed.
        ASSERT_TRUE(QFile::link(outside.filePath(QString()), package + QStringLiteral("/Files")));
        FakeImportTarget target;
        ZEAppImportSession session;
        LogCapture log;
        handlePackageImport(package, session, &target);
        EXPECT_TRUE(target.singles.isEmpty()) << "Files links to another folder";
        EXPECT_EQ(log.messages().size(), 2) << "why, and that nothing is imported";
    }
    {
        TempFolder dir;
        const QString package = makePackage(dir, R"({"files":[{"filename":"hard.pdf"},{"filename":"a.pdf"},
            {"filename":".."},{"filename":"."},{"filename":"a/b"}]})");
        // A hard link has no target path to resolve and looks like a plain file inside Files, so
        // the path checks alone cannot tell it apart. Both temporary folders must be on one file
        // system, or link() fails and the test stops here.
        ASSERT_EQ(::link(QFile::encodeName(outside.filePath(QStringLiteral("secret.pdf"))).constData(),
                      QFile::encodeName(package + QStringLiteral("/Files/hard.pdf")).constData()),
            0);
        FakeImportTarget target;
        ZEAppImportSession session;
        LogCapture log;
        handlePackageImport(package, session, &target);
        // The refused names do not spoil the package: a.pdf is still queued.
        ASSERT_EQ(target.singles.size(), 1);
        EXPECT_EQ(target.singles[0].url, QUrl::fromLocalFile(package + QStringLiteral("/Files/a.pdf")));
        const QStringList messages = log.messages();
        EXPECT_EQ(messages.filter(QStringLiteral("hard link")).size(), 1) << messages.join('|').toStdString();
        // The quotes are part of the search text; without them a single dot would also match the
        // message about two dots and any file name with an extension.
        for (const char *name : {"\"..\"", "\".\"", "\"a/b\""})
            EXPECT_EQ(messages.filter(QLatin1String(name)).size(), 1) << name << messages.join('|').toStdString();
    }
}

// A forged manifest of 100,000 entries is cut to the bound of a package, and told.
TEST(PackageImport, AManifestIsBounded)
{
    TempFolder dir;
    QByteArray info = R"({"files":[)";
    for (int i = 0; i < 100000; ++i)
        info += (i ? ",{\"filename\":\"a.pdf\"}" : "{\"filename\":\"a.pdf\"}");
    info += "]}";
    const QString package = makePackage(dir, info);
    FakeImportTarget target;
    ZEAppImportSession session;
    LogCapture log;
    handlePackageImport(package, session, &target);
    // Every entry names the same a.pdf, so reaching the full bound also shows that repeated names
    // are not merged.
    EXPECT_EQ(target.singles.size(), kQmMaxPackageEntries);
    ASSERT_EQ(log.messages().size(), 1);
    // The message gives the number of entries the manifest had, not the number kept.
    EXPECT_TRUE(log.messages().first().contains(QStringLiteral("100000"))) << log.messages().first().toStdString();
}

// An empty note must not overwrite what the session already holds. Nothing is listed, so the call
// needs no target to receive items.
TEST(PackageImport, EmptyNoteKeepsTheSessionNotes)
{
    TempFolder dir;
    const QString package = makePackage(dir, R"({"note":"","files":[]})");
    ZEAppImportSession session;
    session.notes = QStringLiteral("before");
    handlePackageImport(package, session, nullptr);
    EXPECT_EQ(session.notes, QStringLiteral("before"));
}

TEST(PackageImport, DisplayPaths)
{
    const QString home = QStringLiteral("/home/ann");
    // The iCloud folder lies below home, so its rule has to be tried before the general one for
    // home.
    EXPECT_EQ(qmDisplayPath(QStringLiteral("/home/ann/Library/Mobile Documents/com~apple~CloudDocs/In/x"), home),
              QStringLiteral("iCloud Drive/In/x"));
    // Home is shown as U+02DC, the small tilde, and not as the ASCII character.
    EXPECT_EQ(qmDisplayPath(QStringLiteral("/home/ann/Shared/x.belvora-package"), home),
              QString(QChar(0x02DC)) + QStringLiteral("/Shared/x.belvora-package"));
    // The path starts with the text of home but names a different folder, so the match has to end
    // at a separator.
    EXPECT_EQ(qmDisplayPath(QStringLiteral("/home/anna/x"), home), QStringLiteral("/home/anna/x"));
    EXPECT_EQ(qmDisplayPath(QStringLiteral("/srv/x"), home), QStringLiteral("/srv/x"));
}

TEST(GrandTotalImport, RecordsOrWarning)
{
    TempFolder dir;
    const QString good = dir.write(QStringLiteral("a.belvora-import"),
                                   R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>
<dict><key>number</key><string>1</string></dict></array></plist>)");
    const QString dict = dir.write(QStringLiteral("b.belvora-import"),
                                   R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)");
    FakeImportTarget target;
    handleGrandTotalImport(good, &target);
    ASSERT_EQ(target.grandTotal.size(), 1);
    EXPECT_EQ(target.grandTotal[0].size(), 1);
    // A plist whose top level is a dict and a file that does not exist give the same warning.
    for (const QString &bad : {dict, dir.filePath(QStringLiteral("none.belvora-import"))}) {
        LogCapture log;
        handleGrandTotalImport(bad, &target);
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages().constFirst().startsWith(QStringLiteral("Failed to import from GrandTotal via ")));
    }
    // Still the one call from the good file: a failed read does not hand over an empty list.
    EXPECT_EQ(target.grandTotal.size(), 1);
}

} // namespace
