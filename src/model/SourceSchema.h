#pragma once

#include "model/BaseSchema.h"

// A watched folder or other import source. A new one belongs to this device (`did` = deviceId()).
class SourceSchema : public BaseSchema
{
public:
    static inline const QString kEntity = QStringLiteral("SourceSchema");

    QString did() const { return stringValue(QStringLiteral("did")); }

protected:
    void awakeFromInsert() override;
};
