#include "model/TagSchema.h"

#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "model/AppWorkspace.h"
#include "model/QmModelInternal.h"
#include "platform/objectstore/QmTextFolding.h"

namespace
{
// The object of a tagsJson text when it is one of text -> flag; none otherwise.
std::optional<QVariantMap> parseTags(const QString &tagsJson)
{
    if (tagsJson.isNull())
        return std::nullopt;
    const QVariant parsed = qmJSONParse(tagsJson.toUtf8());
    if (parsed.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = parsed.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (it.value().metaType().id() != QMetaType::Bool)
            return std::nullopt;
    return map;
}
} // namespace

QStringList tagsJsonUIDs(const QString &tagsJson)
{
    QStringList uids;
    if (const auto map = parseTags(tagsJson))
        for (auto it = map->constBegin(); it != map->constEnd(); ++it)
            if (it.value().toBool())
                uids.append(it.key());
    return uids;
}

QVariantMap qmTagsJsonMap(const QString &tagsJson)
{
    return parseTags(tagsJson).value_or(QVariantMap());
}

QString updateTagsJson(const QString &tagsJson, const QStringList &uids, bool add)
{
    // Lenient like the reader: a member of another shape does not make the whole text count as empty.
    QVariantMap map;
    const QVariant parsed = tagsJson.isNull() ? QVariant() : qmJSONParse(tagsJson.toUtf8());
    if (parsed.metaType().id() == QMetaType::QVariantMap)
        map = parsed.toMap();
    for (const QString &uid : uids) {
        if (add)
            map.insert(uid, true);
        else
            map.remove(uid);
    }
    return qmJSONText(map);
}

void TagSchema::setQmIsDeleted(bool deleted)
{
    BaseSchema::setQmIsDeleted(deleted);
    if (deleted && !uid().isNull())
        if (AppWorkspacePtr ws = context() ? qmWorkspace(context()) : nullptr)
            ws->removeCachedTagUID(uid());
}

std::optional<QVariantMap> TagSchema::toJsonRecord() const
{
    if (uid().isNull()) {
        qmWarnNoUid(this);
        return std::nullopt;
    }
    return jsonRecordBase(QStringLiteral("tag"));
}

std::optional<QString> qmGetOrCreateTagUID(QmManagedObjectContext *moc, const QString &title, bool create)
{
    if (!moc) {
        qmLog().warning(QStringLiteral("No managed object context provided"));
        return std::nullopt;
    }
    if (title.isEmpty()) {
        qmLog().warning(QStringLiteral("Attempted to get or create tag with empty title"));
        return std::nullopt;
    }
    const AppWorkspacePtr workspace = qmWorkspace(moc);
    if (!workspace) {
        qmLog().warning(QStringLiteral("No workspace found for managed object context"));
        return std::nullopt;
    }

    // A cached uid is answered only while its tag still exists, is not deleted and still has that
    // title: a tag renamed in a context that is not observed must not answer to its old name.
    if (const auto cached = workspace->cachedTagUID(title)) {
        const TagSchema *tag = ::qmGetRecord<TagSchema>(moc, *cached);
        if (tag && qmFoldedText(tag->title()) == qmFoldedText(title))
            return cached;
        workspace->removeCachedTag(title, *cached);
    }

    if (TagSchema *tag = ::qmGetRecordByTitle<TagSchema>(moc, title)) {
        const QString uid = tag->uid();
        if (uid.isNull()) {
            workspace->removeCachedTag(title);
            return std::nullopt;
        }
        workspace->cacheTagUID(title, uid);
        return uid;
    }
    if (!create)
        return std::nullopt;

    // Created on the root's queue: lookups of the same new title from several threads serialise there,
    // without any lock held while waiting.
    QmManagedObjectContext *root = moc;
    while (root->parentContext())
        root = root->parentContext();
    std::optional<QString> uid;
    if (!root->hasStore())
        return std::nullopt;
    root->performAndWait([&] {
        if (TagSchema *existing = ::qmGetRecordByTitle<TagSchema>(root, title)) {
            if (!existing->uid().isNull())
                uid = existing->uid();
            if (root == moc || !existing->isInserted())
                return;
        } else {
            TagSchema *tag = ::qmCreateRecord<TagSchema>(root, QString(), title);
            if (!tag)
                return;
            uid = tag->uid();
        }
        if (!root->qmSaveAndHandleError() && root != moc)
            uid.reset(); // a child could not see the unsaved tag
    });
    if (uid)
        workspace->cacheTagUID(title, *uid);
    return uid;
}
