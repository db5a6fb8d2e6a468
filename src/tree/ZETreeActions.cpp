/*
 * Applies the sidebar's node actions to the library, builds a node's context menu and works out
 * the state of its items. The methods that write give up early without a context, do their record
 * work inside performAndWait and hand an answer out through a captured local, read once that call
 * is back. contextMenu names actions as strings and validate compares such strings, so a renamed
 * action has to change in both. Neither of these two writes to the library.
 */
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
// Initialised on the first call and then reused; archiveUnused applies it to the documents and to
// the candidate records alike.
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
        // The return leaves just the lambda and `changed` stays false, so a missing record and an
        // equal title give the same answer.
        if (!record || record->title() == node.title())
            return;
        record->setValue(QStringLiteral("title"), node.title());
        changed = true;
        moc->qmSaveAndHandleError();
    });
    return changed;
}

// Collects the uids that active documents refer to, then archives the active records of the entity
// whose uid isn't among them. With contacts A, B and C and active documents that name only A, it
// archives B and C and answers 2. A document that is itself archived doesn't keep its contact in
// use.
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
            // `key` stays null for tags, which selects the branch below where a document gives a
            // list of uids instead of a single value.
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
            // A record without a uid can't be matched to a document and would look unused on each
            // run, so it is left alone.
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
        // 0 stands for the last 24 hours and another value for a reset list; validate reads the
        // key the same way to place the check mark.
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(moc))
            settings->setValue(QStringLiteral("sImportDateRecent"),
                last24h ? 0.0f : ZETreeFactory::importDateRecentValue(now));
        moc->qmSaveAndHandleError();
    });
}

bool ZETreeActions::setJournalView(QmManagedObjectContext *moc, int mode)
{
    // The same five values are the tags that contextMenu gives to "doJournalView"; a new period
    // has to be added in both places.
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

void ZETreeActions::setPaymentDateSignificant(QmManagedObjectContext *moc, bool paymentDate)
{
    if (!moc)
        return;
    moc->performAndWait([&] {
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(moc)) {
            settings->setValue(QStringLiteral("sPaymentDateSignificant"), paymentDate);
            moc->qmSaveAndHandleError();
        }
    });
}

bool ZETreeActions::toggleArchive(QmManagedObjectContext *moc, const QString &uid)
{
    if (!moc || uid.isEmpty())
        return false;
    bool found = false;
    moc->performAndWait([&] {
        if (BaseSchema *record = BaseSchema::qmGetRecord(moc, uid)) {
            // The present state is read here, inside the context's block, so the flip follows the
            // record and not what an open menu showed.
            record->setQmIsArchived(!record->qmIsArchived());
            found = true;
            moc->qmSaveAndHandleError();
        }
    });
    return found;
}

bool ZETreeActions::deleteRecord(QmManagedObjectContext *moc, const QString &uid)
{
    if (!moc || uid.isEmpty())
        return false;
    bool found = false;
    moc->performAndWait([&] {
        if (BaseSchema *record = BaseSchema::qmGetRecord(moc, uid)) {
            record->setQmIsDeleted(true);
            found = true;
            moc->qmSaveAndHandleError();
        }
    });
    return found;
}

QString ZETreeActions::addRecord(QmManagedObjectContext *moc, ZETreeObject::Kind kind)
{
    QString entity;
    switch (kind) {
    case ZETreeObject::Kind::Contact:
        entity = ContactSchema::kEntity;
        break;
    case ZETreeObject::Kind::Category:
        entity = CategorySchema::kEntity;
        break;
    case ZETreeObject::Kind::Tag:
        entity = TagSchema::kEntity;
        break;
    default:
        return {};
    }
    if (!moc)
        return {};
    QString uid;
    moc->performAndWait([&] {
        BaseSchema *record
            = BaseSchema::qmCreateRecord(moc, entity, QString(), QStringLiteral(""), QStringLiteral("menu"));
        if (!record)
            return;
        // Copied out while still inside the context's block. If no record was created, uid stays
        // empty and the caller gets the same answer as for an unsupported kind.
        uid = record->uid();
        moc->qmSaveAndHandleError();
    });
    return uid;
}

// Each section below tests the node on its own, so sections add up. A contact's node that has an
// editable title and an unarchived record and isn't a source group gets Archive, Rename, Delete, a
// separator, New Contact, a separator and Archive empty contacts.
QList<ZETreeActions::MenuItem> ZETreeActions::contextMenu(const ZETreeObject &node, const BaseSchema *record)
{
    using K = ZETreeObject::Kind;
    const QString uid = node.uid();
    QList<MenuItem> items;
    const auto item = [&](const char *title, const char *action, int tag = 0) {
        items << MenuItem { QString::fromLatin1(title), QByteArray(action), tag, false };
    };
    const auto separator = [&] { items << MenuItem { QString(), QByteArray(), 0, true }; };
    if (uid == QLatin1String("trash"))
        item("Empty Trash", "doEmptyTrash");
    if (uid == QLatin1String("filter/recent")) {
        item("Reset List", "doResetRecentList");
        item("Last 24h group", "doResetRecentList24h");
    }
    if (node.editableTitle) {
        // Without a record the archive state is unknown, so just this item drops out; Rename and
        // Delete remain.
        if (record)
            item(record->qmIsArchived() ? "Unarchive" : "Archive", "doToggleArchive");
        item("Rename", "doRenameFromMenu");
        item("Delete", "doDeleteFromContextMenu");
        separator();
    }
    if (uid == QLatin1String("journal") || uid.startsWith(QLatin1String("journal/"))) {
        item("Show by document date", "doShowByDocumentDate");
        item("Show by payment date", "doShowByPaymentDate");
        separator();
        item("Month", "doJournalView", 1);
        item("Quarter", "doJournalView", 3);
        item("Trimester", "doJournalView", 4);
        item("Semester", "doJournalView", 6);
        item("s.journalPerWeek", "doJournalView", 52);
    }
    const bool group = node.sourceGroup;
    // True for the group node itself, known by its uid, and for nodes of that kind which aren't a
    // source group.
    const auto isRecordOf = [&](K kind, const char *groupUid) {
        return uid == QLatin1String(groupUid) || (node.kind() == kind && !group);
    };
    if (isRecordOf(K::Contact, "contacts")) {
        item("New Contact", "doAddSender");
        separator();
        item("Archive empty contacts", "doArchiveContacts");
    }
    if (isRecordOf(K::Category, "categories")) {
        item("New Category", "doAddCategory");
        separator();
        item("Archive empty categories", "doArchiveCategories");
    }
    if (isRecordOf(K::Tag, "tags")) {
        item("New Tag", "doAddTag");
        separator();
        item("Archive empty tags", "doArchiveTags");
    }
    return items;
}

ZETreeActions::ItemState ZETreeActions::validate(
    const QByteArray &action, int tag, const SettingsSchema *settings, qint64 viewMode, bool pasteable)
{
    // Without settings each flag reads as false: the three add items are disabled and the document
    // date item is checked.
    const auto flag
        = [&](const char *key) { return settings && settings->boolValue(QString::fromLatin1(key)); };
    const bool recentSet = settings && settings->doubleValue(QStringLiteral("sImportDateRecent")) != 0;
    ItemState state;
    // An action not listed keeps the defaults: enabled, with no word on the check mark. For
    // "doJournalView", missing settings compare as 0, which is none of the menu's period tags, so
    // no period is checked.
    if (action == "doAddSender")
        state.enabled = flag("sShowContact");
    else if (action == "doAddCategory")
        state.enabled = flag("sShowCategory");
    else if (action == "doAddTag")
        state.enabled = flag("sShowTag");
    else if (action == "doJournalView")
        state.checked = tag == (settings ? settings->qmJournal() : 0);
    else if (action == "doUpdateViewMode")
        state.checked = tag == viewMode;
    else if (action == "paste")
        state.enabled = pasteable;
    else if (action == "doResetRecentList")
        state.checked = recentSet;
    else if (action == "doResetRecentList24h")
        state.checked = !recentSet;
    else if (action == "doShowByDocumentDate")
        state.checked = !flag("sPaymentDateSignificant");
    else if (action == "doShowByPaymentDate")
        state.checked = flag("sPaymentDateSignificant");
    return state;
}
