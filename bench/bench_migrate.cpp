// The migration of a version-1 library (20,000 documents, 10,000 stored files) against reading the
// same columns with sqlite3 and copying the same files with cp.
#include "BenchSupport.h"

#include "assets/create/QmLibraryMigration.h"
#include "foundation/QmLogger.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

namespace {

// Times the migration of a generated old library against a plain sqlite3 read and a cp of the same
// data. The old package is written once, before the timing, and both sides only get it as their
// source, so the runs work on the same rows and files. Each side writes to a folder of its own
// inside one temporary folder, and both are removed between runs. The database and the files are
// tied by a shared uid: the name of a stored file is the ZUID of its storage row.
constexpr int kDocuments = 20000;
// Must not exceed kDocuments: files are written only inside the document loop, and the benchmark
// expects exactly this many assets from the migration.
constexpr int kFiles = 10000;

void exec(sqlite3 *db, const char *sql)
{
    // sqlite allocates this text, so it is copied into a string and freed before the throw.
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// The old package in the version-1 layout: one table for every entity, dates in seconds since 2001.
void writeOldLibrary(const QString &path)
{
    // sqlite3_open() creates a missing database file but not its folder, so this path has to exist
    // first.
    QDir().mkpath(path + QStringLiteral("/Documents"));
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path + QStringLiteral("/Database.sqlite")).constData(), &db);
    // The journal mode cannot change inside a transaction, so it comes before BEGIN. That
    // transaction stays open until the COMMIT after the loop; otherwise each of the 40,000 inserts
    // would be committed on its own.
    exec(db, "PRAGMA journal_mode=DELETE; BEGIN;"
             "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);"
             "CREATE TABLE ZBASEENTITY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZUID VARCHAR, ZTITLE VARCHAR,"
             " ZNOTES VARCHAR, ZARCHIVED INTEGER, ZDATECREATED TIMESTAMP, ZDATEUPDATED TIMESTAMP, ZCONTENT VARCHAR,"
             " ZGROSS DECIMAL, ZTAX DECIMAL, ZCURRENCYCODE VARCHAR, ZDATE TIMESTAMP, ZCREDIT INTEGER, ZDOCUMENTFILE INTEGER,"
             " ZSTORAGE INTEGER, ZUTI VARCHAR, ZEXTENSION VARCHAR, ZCATEGORY INTEGER, ZSENDER INTEGER);"
             "CREATE TABLE Z_6TAGS (Z_6DOCUMENT INTEGER, Z_10TAGS INTEGER);"
             "CREATE TABLE Z_6BANKS (Z_6DOCUMENTS INTEGER, Z_4BANKS INTEGER);"
             "INSERT INTO Z_PRIMARYKEY VALUES (1,'BaseEntity',0,0),(3,'WorkspaceRelatedEntity',1,0),(4,'BankEntity',3,0),"
             "(5,'CategoryEntity',3,0),(6,'DocumentEntity',3,0),(7,'FileEntity',3,0),(8,'FileStorageEntity',3,0),"
             "(9,'SenderEntity',3,0),(10,'TagEntity',3,0),(11,'TaxValueEntity',3,0);");
    // Prepared only now because the tables must exist. The literals 6, 7 and 8 are the Z_ENT
    // numbers registered above for documents, files and storages.
    sqlite3_stmt *doc = nullptr, *file = nullptr, *storage = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ZBASEENTITY (Z_PK,Z_ENT,Z_OPT,ZUID,ZTITLE,ZCONTENT,ZDATECREATED,ZGROSS,ZTAX,ZCURRENCYCODE,ZDATE,"
                           "ZDOCUMENTFILE) VALUES (?,6,1,?,?,?,?,?,?,'EUR',?,?)", -1, &doc, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO ZBASEENTITY (Z_PK,Z_ENT,Z_OPT,ZSTORAGE) VALUES (?,7,1,?)", -1, &file, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO ZBASEENTITY (Z_PK,Z_ENT,Z_OPT,ZUID,ZUTI,ZEXTENSION) VALUES (?,8,1,?,'com.adobe.pdf','pdf')", -1,
                       &storage, nullptr);
    // A fixed seed gives the same file contents on every run of the program.
    QRandomGenerator random(42);
    QByteArray bytes(4096, '\0');
    // One key sequence serves all entities, as they share a table. Document 0 takes 1 for its
    // storage, 2 for its file and 3 for itself; document 9,999 ends at 30,000, and the documents
    // without a file run from 30,001 to 40,000.
    qint64 pk = 1;
    for (int i = 0; i < kDocuments; ++i) {
        qint64 filePk = 0;
        if (i < kFiles) {
            const QByteArray uid = QByteArray("F") + QByteArray::number(i);
            const qint64 storagePk = pk++;
            sqlite3_bind_int64(storage, 1, storagePk);
            sqlite3_bind_text(storage, 2, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
            sqlite3_step(storage);
            sqlite3_reset(storage);
            filePk = pk++;
            sqlite3_bind_int64(file, 1, filePk);
            sqlite3_bind_int64(file, 2, storagePk);
            sqlite3_step(file);
            sqlite3_reset(file);
            // Fills 1,024 words of four bytes; with the 9-byte header each file has 4,105 bytes.
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            QFile out(path + QStringLiteral("/Documents/") + QString::fromLatin1(uid));
            out.open(QIODevice::WriteOnly);
            out.write("%PDF-1.4\n" + bytes);
        }
        const QByteArray uid = QByteArray("D") + QByteArray::number(i);
        const QByteArray title = QByteArray("Receipt ") + QByteArray::number(i);
        const QByteArray content(600, 'x');
        sqlite3_bind_int64(doc, 1, pk++);
        sqlite3_bind_text(doc, 2, uid.constData(), int(uid.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(doc, 3, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(doc, 4, content.constData(), int(content.size()), SQLITE_TRANSIENT);
        // One document an hour, from January 2020 to April 2022 when counted from 2001.
        sqlite3_bind_double(doc, 5, 600000000.0 + i * 3600.0);
        // Runs from 10.00 to 59.99 and repeats after 5,000 documents.
        sqlite3_bind_double(doc, 6, 10.0 + (i % 5000) / 100.0);
        sqlite3_bind_double(doc, 7, 1.9);
        sqlite3_bind_double(doc, 8, 600000000.0 + i * 3600.0);
        // sqlite3_reset() keeps bindings, so without the explicit null every document from 10,000
        // on would still point to file 29,999.
        if (filePk)
            sqlite3_bind_int64(doc, 9, filePk);
        else
            sqlite3_bind_null(doc, 9);
        sqlite3_step(doc);
        sqlite3_reset(doc);
    }
    // sqlite3_close() refuses to close a connection that still has unfinalized statements.
    sqlite3_finalize(doc);
    sqlite3_finalize(file);
    sqlite3_finalize(storage);
    exec(db, "COMMIT;");
    sqlite3_close(db);
}

// The reference: the same columns read with sqlite3, the same files copied with cp.
void reference(const QString &old, const QString &dest)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(old + QStringLiteral("/Database.sqlite")).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    qint64 sum = 0;
    // The table has no index on Z_ENT, so each of the first three queries scans all 40,000 rows.
    for (const char *sql : {"SELECT Z_PK,Z_ENT,ZUID,ZTITLE,ZCONTENT,ZDATECREATED,ZGROSS,ZTAX,ZCURRENCYCODE,ZDATE,ZDOCUMENTFILE,ZCATEGORY,ZSENDER"
                            " FROM ZBASEENTITY WHERE Z_ENT IN (6)",
                            "SELECT Z_PK,Z_ENT,ZSTORAGE FROM ZBASEENTITY WHERE Z_ENT IN (7)",
                            "SELECT Z_PK,Z_ENT,ZUID,ZUTI,ZEXTENSION FROM ZBASEENTITY WHERE Z_ENT IN (8)",
                            "SELECT Z_6DOCUMENT,Z_10TAGS FROM Z_6TAGS", "SELECT Z_6DOCUMENTS,Z_4BANKS FROM Z_6BANKS"}) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        // Asking for the byte length makes sqlite produce each value, numbers being converted to
        // text, so the columns are really read and not just stepped over.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                sum += sqlite3_column_bytes(stmt, c);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    bench::keep(&sum);
    QDir().mkpath(dest);
    // cp names the copy "assets" only while that folder does not exist; with one left from an
    // earlier run it would put Documents inside it.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), old + QStringLiteral("/Documents"), dest + QStringLiteral("/assets")});
    // Durable when its time ends, as ours is.
    bench::syncFileSystemOf(QFile::encodeName(dest).toStdString());
}

} // namespace

int main(int argc, char **argv)
{
    // Read when QGuiApplication is constructed, so it has to be set before; no display is needed
    // then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!bench::wanted("migrate-v1"))
        return 0;
    QTemporaryDir tmp;
    const QString old = tmp.filePath(QStringLiteral("Old.belvora"));
    writeOldLibrary(old);
    const QString ours = tmp.filePath(QStringLiteral("ours.belvora-space"));
    const QString theirs = tmp.filePath(QStringLiteral("reference"));
    bench::compare(
        "migrate-v1", 2,
        [&] {
            // The count is checked as well, so a run that reports success with fewer files than
            // were written still shows up.
            const QmLibraryWriteResult result = qmMigrateLibraryToNG(old, ours);
            if (!result.ok || result.assetsWritten != kFiles)
                std::fprintf(stderr, "migration failed: %s\n", qPrintable(result.error));
        },
        [&] { reference(old, theirs); }, 3,
        // Each run starts from an empty place.
        [&] {
            QDir(ours).removeRecursively();
            QDir(theirs).removeRecursively();
        });
    return 0;
}
