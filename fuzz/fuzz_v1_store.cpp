// An old (version-1) library's store from outside, migrated into a new library. The input is the
// store file itself, or, to reach damaged layouts and values rather than damaged pages, SQL that
// builds it. The migration must end with a result: done, or failed with a reason.
#include "FuzzDriver.h"

#include "assets/create/QmLibraryMigration.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace
{

// Stops a script that runs too long (recursive CTEs): the script only builds the input.
int stopScript(void *steps)
{
    return ++*static_cast<int *>(steps) > 2000;
}

bool buildStore(const QString &path, const QByteArray &script)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    int steps = 0;
    sqlite3_progress_handler(db, 1000, stopScript, &steps);
    sqlite3_exec(db, "PRAGMA max_page_count = 2048", nullptr, nullptr, nullptr);
    sqlite3_exec(db, script.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QTemporaryDir folder;
    const QString package = folder.filePath(QStringLiteral("Old.belvora"));
    QDir().mkpath(QDir(package).filePath(QStringLiteral("Documents")));
    const QString store = QDir(package).filePath(QStringLiteral("Database.sqlite"));
    if (input.startsWith(QByteArrayLiteral("SQLite format 3"))) {
        QFile file(store);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            std::abort();
    } else if (!buildStore(store, input)) {
        return 0;
    }
    // A stored file for the entries that name one.
    QFile document(QDir(package).filePath(QStringLiteral("Documents/F1")));
    if (document.open(QIODevice::WriteOnly))
        document.write("%PDF-1.4 a stored file");
    document.close();

    const QmLibraryWriteResult result
        = qmMigrateLibraryToNG(package, folder.filePath(QStringLiteral("New.belvora")));
    if (!result.ok && result.error.isEmpty()) {
        std::fprintf(stderr, "the migration failed without a reason\n");
        std::abort();
    }
    return 0;
}
