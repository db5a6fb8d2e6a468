/*
 * Checks how a document gets the relative file name it is exported under and how that file reaches
 * the disk. The export template yields a torso, the name without its .pdf ending; a batch call
 * numbers duplicates and remembers the names for later single lookups. Template, problem flag and
 * remembered names outlive a call, so the order of calls within a test matters.
 */
#include "DocumentTestEnv.h"

#include "assets/PromisedFileNames.h"
#include "foundation/QmFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(PromisedFileNames, TorsoFromTemplateOrFallback)
{
    DocumentTestEnv env;
    DocumentSchema *doc = env.newDocument();
    const QString fallback = "item-" + doc->uid();
    EXPECT_EQ(promisedFileNameTorso(*doc), fallback); // no open library
    struct Case {
        std::optional<ZETemplate> templ;
        std::optional<QString> stored; // used when templ is none
        QString torso;
        bool problem;
    } cases[] = {
        { std::nullopt, std::nullopt, fallback, false },
        { std::nullopt, QString(""), fallback, false },
        { ZETemplate { QStringLiteral("Invoices/2024/ACME.PDF") }, {}, QStringLiteral("Invoices/2024/ACME"),
            false },
        { ZETemplate { QStringLiteral("../x/./y") }, {}, QStringLiteral("x/y"), false },
        { ZETemplate { QStringLiteral("") }, {}, fallback, true },
        { ZETemplate { QStringLiteral("/") }, {}, fallback, true },
        { std::nullopt, QStringLiteral("YnBsaXN0MDDUAQIDBAUGBwpYJHZlcnNpb24="), fallback, true },
    };
    // An absent or empty stored value falls back quietly, while a template that is set but leaves
    // no usable name also raises the flag. Segments "." and ".." are dropped, so "../x/./y"
    // becomes "x/y".
    for (const Case &c : cases) {
        if (c.templ)
            DocumentTestEnv::setExportTemplate(*c.templ);
        else
            DocumentTestEnv::setExportTemplate(c.stored);
        (void)uniquePromisedFileNames({}, false); // resets the problem flag
        EXPECT_EQ(promisedFileNameTorso(*doc), c.torso);
        EXPECT_EQ(qmPromisedNameTemplateProblem(), c.problem) << c.torso.toStdString();
    }
    // Without a uid the fallback must still differ between calls, or two such documents would
    // share a name.
    doc->setUid(QString());
    const QString a = promisedFileNameTorso(*doc), b = promisedFileNameTorso(*doc);
    EXPECT_TRUE(a.startsWith("item-"));
    EXPECT_NE(a, b);
}

TEST(PromisedFileNames, BatchesAreUniqueAndRemembered)
{
    DocumentTestEnv env;
    DocumentTestEnv::setExportTemplate(
        ZETemplate { DocumentTestEnv::token("notes"), QStringLiteral("/"), DocumentTestEnv::token("title") });
    auto doc = [&](const QString &title, const QString &folder = QString()) {
        DocumentSchema *d = env.newDocument(title);
        d->setNotes(folder.isEmpty() ? QString() : folder);
        return static_cast<const DocumentSchema *>(d);
    };
    // The title of acme1 equals the name a2 receives as a duplicate, so the whole torso is
    // numbered again: "ACME 1" is taken and becomes "ACME 1 1".
    const auto *a1 = doc("ACME"), *a2 = doc("ACME"), *a3 = doc("ACME"), *lower = doc("acme"),
               *acme1 = doc("ACME 1");
    EXPECT_EQ(uniquePromisedFileNames({ a1, a2, a3, lower }, false),
        QStringList({ "ACME.pdf", "ACME 1.pdf", "ACME 2.pdf", "acme.pdf" }));
    // A torso that already looks numbered never takes a name twice.
    EXPECT_EQ(uniquePromisedFileNames({ a1, a2, acme1 }, false),
        QStringList({ "ACME.pdf", "ACME 1.pdf", "ACME 1 1.pdf" }));

    const auto *y24 = doc("ACME", "2024"), *y25 = doc("ACME", "2025");
    // With true the folder part is dropped before numbering, so both collide; with false the
    // differing folders already keep the names apart.
    EXPECT_EQ(uniquePromisedFileNames({ y24, y25 }, true), QStringList({ "ACME.pdf", "ACME 1.pdf" }));
    EXPECT_EQ(
        uniquePromisedFileNames({ y24, y25 }, false), QStringList({ "2024/ACME.pdf", "2025/ACME.pdf" }));

    // A document listed twice gets two names, and the later one is remembered.
    EXPECT_EQ(uniquePromisedFileNames({ a1, a1 }, false), QStringList({ "ACME.pdf", "ACME 1.pdf" }));
    EXPECT_EQ(promisedFileName(*a1), QStringLiteral("ACME 1.pdf"));
    EXPECT_EQ(promisedFileName(*a2), QStringLiteral("ACME.pdf")); // not in the latest batch
    DocumentTestEnv::setExportTemplate(ZETemplate { QStringLiteral("Changed") });
    EXPECT_EQ(promisedFileName(*a1), QStringLiteral("ACME 1.pdf")); // kept until the next batch
}

TEST(PromisedFileNames, WrittenFilesNeverReplaceOthers)
{
    testsupport::TempFolder tmp;
    const QString first = qmWritePromisedFile(tmp.path(), "2024/ACME.pdf", "one");
    const QString second = qmWritePromisedFile(tmp.path(), "2024/ACME.pdf", "two");
    EXPECT_EQ(first, tmp.filePath("2024/ACME.pdf"));
    EXPECT_NE(second, first);
    EXPECT_EQ(testsupport::TempFolder().isValid(), true);
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("one"));
    // The slash in the expected prefix matters: a sibling folder whose name merely begins with the
    // temp folder's would otherwise pass.
    const QString escaped = qmWritePromisedFile(tmp.path(), "../../outside.pdf", "x");
    EXPECT_TRUE(escaped.startsWith(tmp.path() + "/"));
}
