#include "model/DocumentSchema.h"

#include "model/SettingsSchema.h"

bool DocumentSchema::qmIsLocked() const
{
    QmManagedObjectContext *moc = context();
    if (!moc)
        return false;
    // Read in the document's own context, so that import contexts see the same rule as the main one.
    const std::optional<qint64> mode = moc->qmPerformAndWaitIfAvailable<qint64>([moc] {
        const SettingsSchema *settings = SettingsSchema::qmSingleton(moc);
        return settings ? settings->value(QStringLiteral("sRevisionSafetyMode")).toLongLong() : qint64(0);
    });
    return confirmed() && mode.value_or(0) != 0;
}
