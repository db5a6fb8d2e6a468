// Property lists from outside: the clipboard data of other programs and settings files copied from
// another computer, XML or binary. What reads as a dictionary or array must write back as XML that
// reads again.
#include "FuzzDriver.h"

#include "foundation/QmPropertyList.h"

#include <QVariant>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QVariant value = qmPropertyListParse(QByteArrayView(data, qsizetype(size)));
    if (value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantList)
        return 0;
    const QByteArray xml = qmPropertyListXML(value);
    QString error;
    if (!qmPropertyListParse(xml, &error).isValid())
        std::abort(); // what was written does not read back
    return 0;
}
