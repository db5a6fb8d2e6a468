#pragma once

// The reference side of the benchmarks over a store file: plain SQLite, read-only, with the store's
// own cache and mapping settings, so that both sides read the file alike.

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

struct SqliteDb {
    sqlite3 *db = nullptr;
    explicit SqliteDb(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_exec(db, "PRAGMA cache_size=-32768; PRAGMA mmap_size=2147483648", nullptr, nullptr, nullptr);
    }
    ~SqliteDb() { sqlite3_close(db); }
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Binds byte arrays as blobs and everything else as text, in order; row() per result row. A
    // statement that does not prepare ends the benchmark.
    template <class F> void each(const QByteArray &sql, const QVariantList &binds, F row) const
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sql: %s: %s\n", sqlite3_errmsg(db), sql.constData());
            std::exit(1);
        }
        std::vector<QByteArray> keep;
        keep.reserve(size_t(binds.size()));
        for (int i = 0; i < binds.size(); ++i) {
            const QVariant &v = binds[i];
            if (v.typeId() == QMetaType::QByteArray) {
                keep.push_back(v.toByteArray());
                sqlite3_bind_blob(st, i + 1, keep.back().constData(), int(keep.back().size()), SQLITE_STATIC);
            } else {
                keep.push_back(v.toString().toUtf8());
                sqlite3_bind_text(st, i + 1, keep.back().constData(), int(keep.back().size()), SQLITE_STATIC);
            }
        }
        while (sqlite3_step(st) == SQLITE_ROW)
            row(st);
        sqlite3_finalize(st);
    }
    template <class F> void each(const QByteArray &sql, F row) const { each(sql, {}, row); }
    // The first column of the last row (a COUNT).
    qint64 count(const QByteArray &sql) const
    {
        qint64 n = 0;
        each(sql, [&](sqlite3_stmt *st) { n = sqlite3_column_int64(st, 0); });
        return n;
    }
};

inline QString columnText(sqlite3_stmt *st, int column)
{
    return QString::fromUtf8(
        reinterpret_cast<const char *>(sqlite3_column_text(st, column)), sqlite3_column_bytes(st, column));
}

} // namespace bench
