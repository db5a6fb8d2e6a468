#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

struct SyncInfoFile;

// The small library checked in under tests/fixtures/library-plain and library-encrypted: fixed
// identity, two devices (clients A and B) with three transactions and their own assets each,
// written by our own storage, asset and transaction writers. The encrypted copy holds the same
// plain content under kPassword. scripts/write-fixtures rewrites both folders.
namespace libraryfixture
{

inline const QString kPassword = QStringLiteral("belvora-fixture-2026");
inline const QString kWorkspaceId = QStringLiteral("0fxture0wrkpace00000000000");
inline const QString kClientId = QStringLiteral("0fxture0c1ent000000000000a");
inline const QString kClientIdB = QStringLiteral("0fxture0c1ent000000000000b");
inline const QString kDeviceId = QStringLiteral("0fxture0devce0000000000000");
inline const QString kDeviceIdB = QStringLiteral("0fxture0devce000000000000b");
inline const QString kCategory = QStringLiteral("0fxture0categry0000000000c");
inline const QString kContact = QStringLiteral("0fxture0cntact00000000000d");
inline const QString kInvoice = QStringLiteral("0fxture0dc00000000000000a0");
inline const QString kEInvoice = QStringLiteral("0fxture0dc00000000000000b0");
inline const QString kTag = QStringLiteral("0fxture0tg000000000000000a");
inline const QString kReceipt = QStringLiteral("0fxture0dc00000000000000c0");
inline const QString kTaxValue = QStringLiteral("0fxture0tax0000000000000v1");
inline constexpr qint64 kCreateDate = 1767225600; // 2026-01-01T00:00:00Z

struct Asset {
    QByteArray bytes;
    QString name;
    QString type;
};
struct Transaction {
    QVariantList changes;
    qint64 timestamp = 0;
};
// One device session of the library: its client folder, device, assets and log.
struct Client {
    QString clientId;
    QString deviceId;
    QList<Asset> assets;
    QList<Transaction> transactions;
};

QList<Client> clients();
// The asset URL of asset i of a client, as stored by that client.
QString assetUrl(const QString &clientId, int i);

// The info file the fixture is written with (no encryption block).
struct SyncInfoFile expectedInfo();

// Writes the fixture library into an empty folder. Throws on any failure.
void write(const QString &folder, const std::optional<QString> &password);

} // namespace libraryfixture
