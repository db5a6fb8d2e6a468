#include "model/SourceSchema.h"

#include "model/DeviceIdentity.h"

void SourceSchema::awakeFromInsert()
{
    BaseSchema::awakeFromInsert();
    setPrimitiveValue(QStringLiteral("did"), deviceId());
}
