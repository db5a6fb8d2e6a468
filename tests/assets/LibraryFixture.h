#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

struct SyncInfoFile;

// The small library checked in under tests/fixtures/library-plain and library-encrypted: fixed
// identity, three assets and two transactions of one device, written by our own storage, asset
// and transaction writers. The encrypted copy holds the same plain content under kPassword.
namespace libraryfixture
{

inline const QString kPassword = QStringLiteral("belvora-fixture-2026");
inline const QString kWorkspaceId = QStringLiteral("0fxture0wrkpace00000000000");
inline const QString kClientId = QStringLiteral("0fxture0c1ent000000000000a");
inline const QString kDeviceId = QStringLiteral("0fxture0devce0000000000000");
inline const QString kCategory = QStringLiteral("0fxture0categry0000000000c");
inline const QString kContact = QStringLiteral("0fxture0cntact00000000000d");
inline const QString kInvoice = QStringLiteral("0fxture0dc00000000000000a0");
inline const QString kEInvoice = QStringLiteral("0fxture0dc00000000000000b0");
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

QList<Asset> assets();
// The asset URL of asset i as stored by the fixture's device.
QString assetUrl(int i);
QList<Transaction> transactions();

// The info file the fixture is written with (no encryption block).
struct SyncInfoFile expectedInfo();

// Writes the fixture library into an empty folder. Throws on any failure.
void write(const QString &folder, const std::optional<QString> &password);

} // namespace libraryfixture
