#include "library/ui/QmTagsTransformer.h"

#include "foundation/QmCollation.h"
#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmPredicate.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

QVariant QmTagsTransformer::transformedValue(const QVariant &value) const
{
    if (value.metaType() != QMetaType::fromType<QList<TagSchema *>>())
        return {};
    QStringList titles;
    for (const TagSchema *tag : value.value<QList<TagSchema *>>()) {
        const QString title = tag ? tag->title() : QString();
        if (!title.isEmpty())
            titles.append(title);
    }
    const QLocale locale;
    if (locale.language() == QLocale::C) {
        // No language set: the root order of the collation tables, not the order of code points.
        std::sort(titles.begin(), titles.end(),
            [](const QString &a, const QString &b) { return qmNaturalCollationKey(a) < qmNaturalCollationKey(b); });
    } else {
        QCollator collator{locale};
        std::sort(titles.begin(), titles.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    }
    return titles;
}

QVariant QmTagsTransformer::reverseTransformedValue(const QVariant &value) const
{
    QList<TagSchema *> tags;
    const auto library = currentLibrary();
    QmManagedObjectContext *moc = library ? library->moc() : nullptr;
    if (!moc || value.metaType() != QMetaType::fromType<QStringList>())
        return QVariant::fromValue(tags);
    for (const QString &title : value.toStringList()) {
        // A token of blanks names no tag: it would make one nobody can tell apart or find again.
        if (title.trimmed().isEmpty())
            continue;
        QmFetchRequest request(TagSchema::kEntity, QmKey("deleted_").isNotTrue() && QmKey("title") == title);
        request.fetchLimit = 1;
        QString error;
        const auto found = moc->fetch(request, &error);
        if (!error.isEmpty()) {
            qmLog().warning(QStringLiteral("Error fetching tags: ") + error);
            continue;
        }
        TagSchema *tag = found.isEmpty() ? nullptr : dynamic_cast<TagSchema *>(found.front());
        if (!tag)
            tag = qmCreateRecord<TagSchema>(moc, QString(), title, QStringLiteral("transformer"));
        if (tag)
            tags.append(tag);
    }
    return QVariant::fromValue(tags);
}
