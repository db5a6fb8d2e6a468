// A mail message from outside, as the import reads it.
#include "FuzzDriver.h"

#include "platform/mail/QmMailParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)qmParseMail(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
