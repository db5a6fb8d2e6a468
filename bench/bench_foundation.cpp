// Foundation value types against the libraries they wrap: the canonical JSON writer against
// nlohmann's dump(), key derivation and SHA-256 against direct OpenSSL calls; the operation queue's
// cost per operation with many waiting against the same work in small batches.
#include "BenchSupport.h"

#include "foundation/Decimal.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmJSON.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmUID.h"

#include <QCoreApplication>
#include <QVariant>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <vector>

namespace
{

// Change-like records as the sync engine writes them: ids, names, numbers, amounts, a nested map.
// Each side's records are made one after the other, so that each lies together in memory: made in
// turn, the reference's nodes lay between ours, and its best moved by a fifth from process to process.
void makeChanges(int count, std::vector<QVariant> &ours, std::vector<nlohmann::json> &reference)
{
    ours.reserve(size_t(count));
    reference.reserve(size_t(count));
    const QString device = qmUUID();
    std::vector<QString> uids(static_cast<size_t>(count));
    for (QString &uid : uids)
        uid = qmUUID();
    const auto amounts = [](int i) {
        const qint64 cents = 1999 + qint64(i) * 37 % 100000;
        const Decimal gross = Decimal::fromParts(cents, -2);
        return std::pair(gross, (gross / Decimal::fromUtf8("1.19")).rounded(2));
    };
    const auto title = [](int i) { return QStringLiteral("Invoice %1 from Müller & Söhne").arg(i); };
    const auto tags = [](int i) {
        return QVariantMap { { QStringLiteral("t%1").arg(i % 7), true }, { QStringLiteral("t%1").arg(i % 11 + 7), true } };
    };
    for (int i = 0; i < count; ++i) {
        const auto [gross, net] = amounts(i);
        QVariantMap change {
            { QStringLiteral("_id"), uids[size_t(i)] },
            { QStringLiteral("_type"), QStringLiteral("doc") },
            { QStringLiteral("_v"), qint64(i % 5 + 1) },
            { QStringLiteral("date"), qint64(20240101 + i % 28) },
            { QStringLiteral("gross"), QVariant::fromValue(gross) },
            { QStringLiteral("net"), QVariant::fromValue(net) },
            { QStringLiteral("title"), title(i) },
            { QStringLiteral("tags"), tags(i) },
            { QStringLiteral("device"), device },
        };
        ours.push_back(change);
    }
    for (int i = 0; i < count; ++i) {
        const auto [gross, net] = amounts(i);
        nlohmann::json j;
        j["_id"] = uids[size_t(i)].toStdString();
        j["_type"] = "doc";
        j["_v"] = i % 5 + 1;
        j["date"] = 20240101 + i % 28;
        j["gross"] = gross.toDouble();
        j["net"] = net.toDouble();
        j["title"] = title(i).toStdString();
        nlohmann::json jt;
        const QVariantMap t = tags(i);
        for (auto it = t.cbegin(); it != t.cend(); ++it)
            jt[it.key().toStdString()] = true;
        j["tags"] = jt;
        j["device"] = device.toStdString();
        reference.push_back(std::move(j));
    }
}

} // namespace

// Queueing n operations and cancelling them: the cost of one must not grow with those waiting.
void queueAndCancel(int count, int rounds)
{
    for (int r = 0; r < rounds; ++r) {
        QmOperationQueue queue(QStringLiteral("bench"));
        queue.setMaxConcurrentOperationCount(2);
        queue.setSuspended(true);
        for (int i = 0; i < count; ++i)
            queue.addOperation([] {});
        queue.cancelAllOperations();
        queue.waitUntilAllOperationsAreFinished();
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The writer's records are built first, in a fresh heap: built where the queue's 100k operations
    // had been, the line went from 0.48 to 0.70 from one process to the next (0.60 to 0.66 first).
    // In processes of its own, as each process's records lie differently in memory: ours met a best
    // of 0.076 s in one process and 0.083 s in another.
    if (bench::ownProcesses("json-writer")) {
        std::vector<QVariant> ours;
        std::vector<nlohmann::json> reference;
        makeChanges(100000, ours, reference);
        size_t total = 0;
        bench::compare(
            "json-writer", 2.0,
            [&] {
                for (const QVariant &v : ours) {
                    const QByteArray text = qmJSONString(v);
                    total += size_t(text.size());
                }
            },
            [&] {
                for (const nlohmann::json &j : reference) {
                    const std::string text = j.dump();
                    total += text.size();
                }
            });
        bench::keep(&total);
    }
    {
        const QByteArray password = "correct horse battery staple";
        const QByteArray salt = qmRandomBytes(16);
        QByteArray key;
        unsigned char direct[32];
        bench::compare(
            "pbkdf2", 1.1, [&] { key = qmDeriveKey(password, salt, 100000); },
            [&] {
                PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                    reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), 100000,
                    EVP_sha256(), 32, direct);
            },
            3);
        bench::keep(key.constData());
        bench::keep(direct);
    }
    if (bench::wanted("sha256")) {
        const QByteArray data = qmRandomBytes(64 << 20);
        QByteArray digest;
        unsigned char direct[32];
        unsigned int length = 0;
        bench::compare(
            "sha256", 1.1, [&] { digest = qmSHA256(data); },
            [&] {
                EVP_Digest(data.constData(), size_t(data.size()), direct, &length, EVP_sha256(), nullptr);
            });
        bench::keep(digest.constData());
        bench::keep(direct);
    }
    bench::compare(
        "operation-queue-100k", 2.0, [] { queueAndCancel(100000, 1); }, [] { queueAndCancel(10000, 10); }, 3);
    return 0;
}
