// An e-invoice XML from outside: the bounds check on the raw bytes, then, for what it lets through,
// the script that reads the invoice (a small share of inputs: each call starts the script engine).
#include "FuzzDriver.h"

#include "foundation/QmOutsideXml.h"
#include "foundation/QmUID.h"
#include "platform/jsengine/DataRegistry.h"
#include "platform/jsengine/JavascriptApi.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static unsigned calls = 0;
    const QByteArray xml(reinterpret_cast<const char *>(data), qsizetype(size));
    if (qmCheckOutsideXml(xml) != QmOutsideXmlVerdict::ok || calls++ % 16 != 0)
        return 0;
    JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
    const QString id = qmUUID();
    const QVariant object = DataRegistry::makeScriptDataObject(xml, id);
    (void)api.callBlockingReturningObject(QStringLiteral("hostAsyncParseXmlBin"), {object});
    DataRegistry::shared().remove(id);
    return 0;
}
