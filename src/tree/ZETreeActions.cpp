#include "tree/ZETreeActions.h"

#include "foundation/QmLogger.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"
#include "tree/ZETreeFactory.h"

#include <QSet>

namespace
{
const QmPredicate &active()
{
    static const QmPredicate p = QmKey("deleted_").isNotTrue() && QmKey("archived").isNotTrue();
    return p;
}
} // namespace

bool ZETreeActions::storeTitle(QmManagedObjectContext *moc, const ZETreeObject &node)
{
    if (!moc)
        return false;
    bool changed = false;
    moc->performAndWait([&] {
        BaseSchema *record = BaseSchema::qmGetRecord(moc, node.uid());
        if (!record || record->title() == node.title())
            return;
        record->setValue(QStringLiteral("title"), node.title());
        changed = true;
        moc->qmSaveAndHandleError();
    });
    return changed;
}

int ZETreeActions::archiveUnused(QmManagedObjectContext *moc, ZETreeObject::Kind kind)
{
    if (!moc)
        return 0;
    int archived = 0;
    moc->performAndWait([&] {
        QString entity, key, noun;
        switch (kind) {
        case ZETreeObject::Kind::Contact:
            entity = ContactSchema::kEntity, key = QStringLiteral("contact"),
            noun = QStringLiteral("contacts");
            break;
        case ZETreeObject::Kind::Category:
            entity = CategorySchema::kEntity, key = QStringLiteral("category"),
            noun = QStringLiteral("categories");
            break;
        case ZETreeObject::Kind::Tag:
            entity = TagSchema::kEntity, noun = QStringLiteral("tags");
            break;
        default:
            return;
        }
        // The values in use, from one pass over the active documents.
        QSet<QString> used;
        for (BaseSchema *r : qmFetchRecords(moc, DocumentSchema::kEntity, active())) {
            auto *doc = static_cast<DocumentSchema *>(r);
            if (key.isNull()) {
                for (const QString &uid : doc->qmTagsUIDList())
                    used.insert(uid);
            } else if (const QString v = doc->stringValue(key); !v.isNull()) {
                used.insert(v);
            }
        }
        for (BaseSchema *record : qmFetchRecords(moc, entity, active())) {
            if (record->uid().isEmpty() || used.contains(record->uid()))
                continue;
            record->setQmIsArchived(true);
            ++archived;
        }
        if (archived > 0) {
            qmLog().info(QStringLiteral("Archived %1 empty %2").arg(archived).arg(noun));
            moc->qmSaveAndHandleError();
        }
    });
    return archived;
}

void ZETreeActions::resetRecentList(QmManagedObjectContext *moc, bool last24h, const QDateTime &now)
{
    if (!moc)
        return;
    moc->performAndWait([&] {
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(moc))
            settings->setValue(QStringLiteral("sImportDateRecent"),
                last24h ? 0.0f : ZETreeFactory::importDateRecentValue(now));
        moc->qmSaveAndHandleError();
    });
}

bool ZETreeActions::setJournalView(QmManagedObjectContext *moc, int mode)
{
    if (!moc || !(mode == 1 || mode == 3 || mode == 4 || mode == 6 || mode == 52))
        return false;
    bool set = false;
    moc->performAndWait([&] {
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(moc)) {
            settings->setQmJournal(mode);
            set = true;
        }
    });
    return set;
}
