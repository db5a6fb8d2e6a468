#include "V1LibraryFixture.h"

#include <QDir>
#include <QFile>

#include <plist/plist.h>
#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

const char *kSchema = R"(
CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);
CREATE TABLE ZBASEENTITY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
  ZARCHIVED INTEGER, ZINDEX INTEGER, ZDATECREATED TIMESTAMP, ZDATEUPDATED TIMESTAMP, ZUID VARCHAR, ZTITLE VARCHAR,
  ZNOTES VARCHAR, ZNAME VARCHAR, ZTYPE VARCHAR, ZDEVICEUID VARCHAR, ZWORKSPACE INTEGER,
  ZIBAN VARCHAR, ZBIC VARCHAR, ZIBAN1 VARCHAR, ZCOMPANY VARCHAR,
  ZREFERENCE VARCHAR, ZCONTENT VARCHAR, ZCREDIT INTEGER, ZINBOX INTEGER, ZOCR INTEGER, ZCONFIRMED INTEGER,
  ZGROSS DECIMAL, ZAMOUNT DECIMAL, ZTAX DECIMAL, ZCURRENCYCODE VARCHAR, ZEXCHANGERATE DECIMAL, ZDATE TIMESTAMP,
  ZPAYMENTDATE TIMESTAMP, ZIMPORTGROUPDATE TIMESTAMP, ZMETADATA VARCHAR, ZURLSTRING VARCHAR, ZCATEGORY INTEGER,
  ZSENDER INTEGER, ZDOCUMENTFILE INTEGER, ZORIGINALFILE INTEGER, ZSTORAGE INTEGER, ZUTI VARCHAR, ZEXTENSION VARCHAR,
  ZSIZE INTEGER, ZPERCENT DECIMAL, ZAMOUNT1 DECIMAL, ZCURRENCYCODE1 VARCHAR, ZDOCUMENT INTEGER, ZDOCUMENT1 INTEGER,
  ZDOCUMENT2 INTEGER, ZDATA BLOB);
CREATE TABLE Z_6TAGS (Z_6DOCUMENT INTEGER, Z_10TAGS INTEGER, PRIMARY KEY (Z_6DOCUMENT, Z_10TAGS));
CREATE TABLE Z_6BANKS (Z_6DOCUMENTS INTEGER, Z_4BANKS INTEGER, PRIMARY KEY (Z_6DOCUMENTS, Z_4BANKS));
)";

const char *kEntities[] = {nullptr, "BaseEntity", "WorkspaceEntity", "WorkspaceRelatedEntity", "BankEntity", "CategoryEntity",
                           "DocumentEntity", "FileEntity", "FileStorageEntity", "SenderEntity", "TagEntity", "TaxValueEntity",
                           "PaymentEntity"};

QString column(V1LibraryFixture::Entity entity, const QString &name)
{
    using E = V1LibraryFixture;
    if (entity == E::sender && name == QLatin1String("iban"))
        return QStringLiteral("ZIBAN1");
    if (entity == E::taxValue && name == QLatin1String("amount"))
        return QStringLiteral("ZAMOUNT1");
    if (entity == E::taxValue && name == QLatin1String("currencyCode"))
        return QStringLiteral("ZCURRENCYCODE1");
    if (entity == E::taxValue && name == QLatin1String("document"))
        return QStringLiteral("ZDOCUMENT1");
    if (entity == E::payment && name == QLatin1String("document"))
        return QStringLiteral("ZDOCUMENT2");
    return QStringLiteral("Z") + name.toUpper();
}

plist_t toPlist(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        // Date nodes count seconds since 2001-01-01.
        return plist_new_date(int32_t(value.toDateTime().toSecsSinceEpoch() - 978307200), 0);
    }
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, toPlist(item));
        return array;
    }
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

} // namespace

V1LibraryFixture::V1LibraryFixture(const QString &packagePath) : m_path(packagePath)
{
    QDir().mkpath(QDir(m_path).filePath(QStringLiteral("Documents")));
    open();
    exec(QString::fromUtf8(kSchema));
    for (int e = base; e <= payment; ++e)
        exec(QStringLiteral("INSERT INTO Z_PRIMARYKEY VALUES (%1, '%2', %3, 0)")
                 .arg(e)
                 .arg(QString::fromLatin1(kEntities[e]))
                 .arg(e == base ? 0 : e <= workspaceRelated ? int(base) : int(workspaceRelated)));
}

V1LibraryFixture::~V1LibraryFixture() { close(); }

void V1LibraryFixture::open()
{
    if (m_db)
        return;
    const QByteArray file = QFile::encodeName(QDir(m_path).filePath(QStringLiteral("Database.sqlite")));
    if (sqlite3_open(file.constData(), &m_db) != SQLITE_OK)
        throw std::runtime_error("cannot open the fixture store");
    // Test files need no durability; each insert would wait for the disk otherwise.
    sqlite3_exec(m_db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
}

void V1LibraryFixture::close()
{
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

void V1LibraryFixture::exec(const QString &sql)
{
    open();
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

double V1LibraryFixture::storeDate(const QDateTime &date) { return double(date.toMSecsSinceEpoch()) / 1000.0 - 978307200.0; }

qint64 V1LibraryFixture::insert(Entity entity, const QVariantMap &values)
{
    open();
    const qint64 pk = m_next++;
    QStringList columns{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT"), QStringLiteral("Z_OPT")};
    QStringList marks{QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("1")};
    for (auto it = values.begin(); it != values.end(); ++it) {
        columns << column(entity, it.key());
        marks << QStringLiteral("?");
    }
    const QByteArray sql = QStringLiteral("INSERT INTO ZBASEENTITY (%1) VALUES (%2)").arg(columns.join(','), marks.join(',')).toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(m_db));
    sqlite3_bind_int64(stmt, 1, pk);
    sqlite3_bind_int64(stmt, 2, entity);
    int i = 3;
    for (auto it = values.begin(); it != values.end(); ++it, ++i) {
        const QVariant &v = it.value();
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
            sqlite3_bind_int64(stmt, i, v.toLongLong());
            break;
        case QMetaType::Double:
            sqlite3_bind_double(stmt, i, v.toDouble());
            break;
        case QMetaType::QDateTime:
            sqlite3_bind_double(stmt, i, storeDate(v.toDateTime()));
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            sqlite3_bind_blob(stmt, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray t = v.toString().toUtf8();
            sqlite3_bind_text(stmt, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        }
        }
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(m_db));
    exec(QStringLiteral("UPDATE Z_PRIMARYKEY SET Z_MAX = %1 WHERE Z_ENT = %2").arg(pk).arg(int(entity)));
    return pk;
}

void V1LibraryFixture::linkTag(qint64 document, qint64 tag)
{
    exec(QStringLiteral("INSERT INTO Z_6TAGS VALUES (%1, %2)").arg(document).arg(tag));
}

void V1LibraryFixture::linkBank(qint64 document, qint64 bank)
{
    exec(QStringLiteral("INSERT INTO Z_6BANKS VALUES (%1, %2)").arg(document).arg(bank));
}

qint64 V1LibraryFixture::storedFile(const QString &uid, const QByteArray &bytes, const QString &uti, const QString &extension)
{
    QVariantMap storage{{QStringLiteral("uid"), uid}};
    if (!uti.isEmpty())
        storage.insert(QStringLiteral("uti"), uti);
    if (!extension.isEmpty())
        storage.insert(QStringLiteral("extension"), extension);
    const qint64 entry = insert(fileStorage, storage);
    if (!bytes.isNull()) {
        QFile out(QDir(m_path).filePath(QStringLiteral("Documents/") + uid));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write a stored file");
    }
    return insert(file, {{QStringLiteral("storage"), entry}});
}

void V1LibraryFixture::writeSettings(const QVariantMap &values, bool binary)
{
    writePropertyList(QDir(m_path).filePath(QStringLiteral("Settings.plist")), values, binary);
}

void writePropertyList(const QString &path, const QVariantMap &values, bool binary)
{
    plist_t dict = plist_new_dict();
    for (auto it = values.begin(); it != values.end(); ++it)
        plist_dict_set_item(dict, it.key().toUtf8().constData(), toPlist(it.value()));
    char *out = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(dict, &out, &length);
    else
        plist_to_xml(dict, &out, &length);
    plist_free(dict);
    QFile file(path);
    const bool ok = out && file.open(QIODevice::WriteOnly) && file.write(out, length) == qint64(length);
    free(out);
    if (!ok)
        throw std::runtime_error("cannot write a property list");
}

} // namespace testsupport
