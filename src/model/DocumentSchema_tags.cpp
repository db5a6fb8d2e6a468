#include "model/DocumentSchema.h"

#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmTextFolding.h"

#include <algorithm>

QStringList DocumentSchema::qmTagsUIDList() const
{
    return tagsJsonUIDs(tagsJson());
}

QVariantMap DocumentSchema::qmTagsTypescript() const
{
    return qmTagsJsonMap(tagsJson());
}

QList<TagSchema *> DocumentSchema::qmTags() const
{
    const QString json = tagsJson();
    if (json.isNull())
        return {};
    const QStringList uids = tagsJsonUIDs(json);
    if (!context()) {
        qmLog().warning(QStringLiteral("#tags no moc found for %1").arg(json));
        return {};
    }
    if (uids.isEmpty())
        return {};
    const QList<TagSchema *> tags
        = qmFetchRecords<TagSchema>(context(), qmActivePredicate(QmKey("uid").in(uids)));
    if (tags.size() == uids.size())
        return tags;
    QSet<QString> found;
    for (TagSchema *t : tags)
        found.insert(t->uid());
    QStringList missing;
    for (const QString &u : uids)
        if (!found.contains(u))
            missing.append(QLatin1Char('"') + u + QLatin1Char('"'));
    qmLog().debug(
        QStringLiteral("Missing tags for UIDs [%1] in document %2. This is not critical and can happen if "
                       "tags were deleted, but are still referenced.")
            .arg(missing.join(QStringLiteral(", ")), uid().isNull() ? QStringLiteral("?") : uid()));
    return tags;
}

void DocumentSchema::setQmTags(const QList<TagSchema *> &tags)
{
    QStringList uids;
    for (TagSchema *t : tags)
        if (t && !t->uid().isNull())
            uids.append(t->uid());
    qmSetTagsUIDList(uids);
}

QString DocumentSchema::qmTagsAsCommaSeparatedString() const
{
    QList<std::pair<QByteArray, QString>> titles;
    for (TagSchema *t : qmTags())
        if (!t->title().isNull())
            titles.append({ qmNaturalSortKey(t->title()), t->title() });
    std::stable_sort(
        titles.begin(), titles.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList out;
    for (const auto &t : titles)
        out.append(t.second);
    return out.join(QStringLiteral(", "));
}

void DocumentSchema::qmSetTagsUIDList(const QStringList &uids)
{
    QVariantMap map;
    for (const QString &u : uids)
        map.insert(u, true);
    setValue(QStringLiteral("tagsJson"), qmJSONText(map));
}

void DocumentSchema::qmSetTag(const QString &uid, bool enabled)
{
    setValue(QStringLiteral("tagsJson"), updateTagsJson(tagsJson(), { uid }, enabled));
}

void DocumentSchema::qmAddTags(const QStringList &titles)
{
    QStringList uids = qmTagsUIDList();
    for (const QString &t : titles)
        if (const auto uid = qmGetOrCreateTagUID(context(), t, true))
            uids.append(*uid);
    qmSetTagsUIDList(uids);
}
