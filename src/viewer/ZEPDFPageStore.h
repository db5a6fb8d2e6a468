#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QmOperation;
class QmOperationQueue;
class ZEBelvoraLibrary;

// Stores edited PDFs of the page view as new assets, on the library's import queue. The stores of
// one document run one after another in the order of the edits (the queue itself runs up to four
// operations at a time), so the last edit is always the one stored. Any thread.
namespace ZEPDFPageStore {

using Store = std::function<void(const QString &uid, const QByteArray &bytes, const QString &label)>;

// Queues store(uid, bytes, label) after the previous store queued for the same uid.
std::shared_ptr<QmOperation> enqueue(QmOperationQueue &queue, const QString &uid, const QByteArray &bytes,
    const QString &label, Store store);

// The store of the library: in a child context of the main context, the document by uid gets the
// bytes as its asset named label + ".pdf" (type application/pdf; the original stays), saved into the
// main context. checksum, when given, is qmHashString(bytes), so the bytes are not hashed again.
// Nothing once the library is closing. Failures are user warnings ("Failed to update PDF in
// database: ..."). Worker thread.
void storeInLibrary(ZEBelvoraLibrary *library, const QString &uid, const QByteArray &bytes, const QString &label,
    const std::optional<QString> &checksum = std::nullopt);

} // namespace ZEPDFPageStore
