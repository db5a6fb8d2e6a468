// Document records from outside (watched folders, packages, the scripting interface) are JSON, read
// by the program's own parser; what it accepts must write back and read again to the same value.
#include "FuzzDriver.h"

#include "foundation/QmJSON.h"

#include <QVariant>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QVariant value = qmJSONParse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!value.isValid())
        return 0;
    const QByteArray text = qmJSONString(value);
    if (qmJSONString(qmJSONParse(text)) != text)
        std::abort(); // what was written does not read back the same
    return 0;
}
