// Document records from outside (JSON files of watched folders, records on the clipboard, MoneyMoney
// and GrandTotal data) applied to new documents of an open library, saved and written to its log. The
// reader takes a value of any type in any key; what it leaves in a document must save.
#include "FuzzDriver.h"

#include "SyncHarness.h"
#include "exchange/DocumentJSONReader.h"
#include "exchange/QmPasteboardReader.h"
#include "foundation/QmJSON.h"
#include "import/ZEImport.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QTemporaryDir>

#include <cstdlib>

namespace {

// A library with one open device; a new one every so many inputs, so that saves stay small.
struct Library {
    QTemporaryDir folder;
    std::shared_ptr<SimDevice> device;
    Library()
    {
        const QString path = folder.filePath(QStringLiteral("Fuzz.belvora"));
        createLibrary(path);
        device = SimDevice::make(QStringLiteral("fuzz"), QUrl::fromLocalFile(path + QLatin1Char('/')),
                                 folder.filePath(QStringLiteral("support")));
        if (!device->open())
            std::abort();
    }
    ~Library() { device->close(); }
};

constexpr int kRecordsAnInput = 8;
constexpr unsigned kInputsALibrary = 200;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Never ended at exit: closing writes files through buffers of this thread, gone by then.
    static Library *library = nullptr;
    static unsigned calls = 0;
    const QVariant value = qmJSONParse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    QVariantList entries;
    if (value.typeId() == QMetaType::QVariantMap)
        entries.append(value);
    else if (value.typeId() == QMetaType::QVariantList)
        for (const QVariant &entry : value.toList())
            if (entry.typeId() == QMetaType::QVariantMap && entries.size() < kRecordsAnInput)
                entries.append(entry);
    if (entries.isEmpty())
        return 0;

    // Each entry as a record itself, and as the importers of other programs' data turn it into one.
    QVariantList records = entries;
    records.append(qmMoneyMoneyRecords(entries));
    for (const QVariant &entry : entries)
        if (const auto record = ZEImport::grandTotalRecord(entry.toMap(), calls % 2 == 0))
            records.append(*record);

    if (!library || calls % kInputsALibrary == 0) {
        delete library;
        library = new Library;
    }
    ++calls;
    SimDevice &device = *library->device;
    int i = 0;
    for (const QVariant &record : records) {
        DocumentSchema *document = DocumentSchema::qmNewDocument(device.context());
        DocumentJSONReadOptions options;
        options.isDuplicate = (calls + i) % 3 == 0;
        options.source = i++ % 2 == 0 ? DocumentJSONSource::jsonFile : DocumentJSONSource::clipboard;
        options.clipboardFolder = library->folder.filePath(QStringLiteral("clipboard"));
        qmApplyDocumentJSON(*document, record.toMap(), options);
    }
    if (!device.context()->qmSaveAndHandleError())
        std::abort(); // an imported record left a document that cannot be saved
    device.context()->processPendingChanges();
    if (!device.waitForWrites())
        std::abort(); // its change was not written to the log
    return 0;
}
