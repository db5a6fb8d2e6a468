#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

struct sqlite3;

namespace testsupport {

// A version-1 library package written by the tests: "Database.sqlite" in the layout the old
// program's store used (entities in Z_PRIMARYKEY, one table ZBASEENTITY for all of them, numbered
// columns where sibling entities share a name, join tables for many-to-many relations, dates as
// seconds since 2001), a "Documents" folder and "Settings.plist". Made from the described layout
// only; nothing of the old program is used.
class V1LibraryFixture
{
public:
    // Entity numbers (Z_ENT).
    enum Entity {
        base = 1, workspace, workspaceRelated, bank, category, document, file, fileStorage, sender, tag, taxValue, payment,
    };
    explicit V1LibraryFixture(const QString &packagePath);
    ~V1LibraryFixture();
    V1LibraryFixture(const V1LibraryFixture &) = delete;
    V1LibraryFixture &operator=(const V1LibraryFixture &) = delete;

    const QString &path() const { return m_path; }

    // A row of the given entity with columns by attribute name (the fixture maps names to their
    // columns: "iban" of a sender goes to ZIBAN1, "amount" of a tax value to ZAMOUNT1, "document" of
    // a tax value to ZDOCUMENT1); dates as QDateTime, to-one relations as the target's key (qint64).
    // Answers the row's Z_PK.
    qint64 insert(Entity entity, const QVariantMap &values);
    // Many-to-many links of a document.
    void linkTag(qint64 document, qint64 tag);
    void linkBank(qint64 document, qint64 bank);
    // A stored file: a FileStorageEntity (uid, uti, extension), its FileEntity and, unless
    // bytes is null, the file "Documents/<uid>". Answers the FileEntity's key.
    qint64 storedFile(const QString &uid, const QByteArray &bytes, const QString &uti = {}, const QString &extension = {});
    // Writes Settings.plist from a map (QString, bool, qint64, double, QByteArray, QDateTime,
    // QVariantList values), binary or XML.
    void writeSettings(const QVariantMap &values, bool binary);
    // Closes the store (the file is complete afterwards); later inserts reopen it.
    void close();

    // Seconds since 2001-01-01 UTC, as the store keeps dates.
    static double storeDate(const QDateTime &date);

private:
    void open();
    void exec(const QString &sql);
    QString m_path;
    sqlite3 *m_db = nullptr;
    qint64 m_next = 1;
};

// Writes a property list (binary or XML) of the map, with the value kinds of writeSettings.
void writePropertyList(const QString &path, const QVariantMap &values, bool binary);

} // namespace testsupport
