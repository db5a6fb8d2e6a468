#include "model/DocumentSchema.h"

#include "foundation/QmLogger.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/QmTitleCache.h"
#include "model/TagSchema.h"

#include <algorithm>

// Contact, category and tags of a document by title, the title cache and the contact proposal.

namespace
{

QString collapsedWhitespace(const QString &text)
{
    return text.simplified();
}

template <class T> QString cachedTitle(const DocumentSchema *doc, QmTitleCache::Kind kind, const QString &key)
{
    if (doc->isDeleted() || !doc->context())
        return {};
    const QString uid = doc->stringValue(key);
    if (uid.isNull())
        return {};
    QmTitleCache &cache = QmTitleCache::shared();
    if (const auto title = cache.cached(kind, uid))
        return *title;
    // Looked up outside the cache's lock: the lookup may wait for the context's queue.
    const quint64 generation = cache.generation(kind);
    T *record = qmGetRecord<T>(doc->context(), uid);
    if (!record)
        return {};
    const QString title = record->title();
    if (title.isNull())
        return {};
    cache.insert(kind, uid, title, generation);
    return title;
}

} // namespace

ContactSchema *DocumentSchema::qmContact() const
{
    if (isDeleted() || !context())
        return nullptr;
    return ::qmGetRecord<ContactSchema>(context(), contact());
}

CategorySchema *DocumentSchema::qmCategory() const
{
    if (isDeleted() || !context())
        return nullptr;
    return ::qmGetRecord<CategorySchema>(context(), category());
}

QString DocumentSchema::qmContactTitle() const
{
    return cachedTitle<ContactSchema>(this, QmTitleCache::Kind::Contact, QStringLiteral("contact"));
}

QString DocumentSchema::qmCategoryTitle() const
{
    return cachedTitle<CategorySchema>(this, QmTitleCache::Kind::Category, QStringLiteral("category"));
}

void DocumentSchema::invalidateContactTitleCache(const QString &uid)
{
    QmTitleCache::shared().invalidate(QmTitleCache::Kind::Contact, uid);
}

void DocumentSchema::invalidateCategoryTitleCache(const QString &uid)
{
    QmTitleCache::shared().invalidate(QmTitleCache::Kind::Category, uid);
}

void DocumentSchema::invalidateAllTitleCaches()
{
    QmTitleCache::shared().invalidateAll();
}

BaseSchema *DocumentSchema::qmAssignByTitle(
    const QString &entityName, const QString &title, const QString &uid)
{
    const QString t = collapsedWhitespace(title);
    if (t.isEmpty())
        return nullptr;
    QmManagedObjectContext *c = context();
    if (!c)
        return nullptr;
    const QmPredicate match = QmKey("deleted_").isNotTrue() && QmKey("title").equalsFolded(t);
    const QList<QmManagedObject *> found = c->qmFetch(entityName, match);
    if (!found.isEmpty())
        return dynamic_cast<BaseSchema *>(found.first());

    QmManagedObjectContext *parent = c->parentContext();
    if (!parent)
        return BaseSchema::qmCreateRecord(c, entityName, uid, t, QStringLiteral("assign"));

    // Made and saved in the parent at once, so parallel imports looking for the same title find it.
    QmManagedObjectID id;
    parent->performAndWait([&] {
        const QList<QmManagedObject *> inParent = parent->qmFetch(entityName, match);
        BaseSchema *record = inParent.isEmpty() ? nullptr : dynamic_cast<BaseSchema *>(inParent.first());
        if (!record)
            record = BaseSchema::qmCreateRecord(parent, entityName, uid, t, QStringLiteral("assign"));
        if (record && parent->qmSaveAndHandleError())
            id = record->objectID();
    });
    if (id.isNull())
        return nullptr;
    auto *mine = dynamic_cast<BaseSchema *>(c->objectWithID(id));
    if (!mine)
        qmLog().warning(QStringLiteral("Error fetching existing object: %1").arg(id.toString()));
    return mine;
}

void DocumentSchema::qmAssignContactWithTitle(const QString &title)
{
    auto *contact = dynamic_cast<ContactSchema *>(qmAssignByTitle(ContactSchema::kEntity, title));
    if (contact && !contact->uid().isNull())
        qmSetContact(contact->uid(), true, false);
}

void DocumentSchema::qmAssignCategory(const QString &title)
{
    auto *category = dynamic_cast<CategorySchema *>(qmAssignByTitle(CategorySchema::kEntity, title));
    if (category && !category->uid().isNull())
        qmSetCategory(category->uid());
}

QStringList DocumentSchema::qmValuesByFrequency(const QString &key, const QmPredicate &predicate) const
{
    QStringList out;
    QmManagedObjectContext *c = context();
    if (!c)
        return out;
    QmFetchRequest request(kEntity, predicate);
    request.includesSubentities = false;
    request.includesPendingChanges = false;
    QString error;
    QList<QmGroupCount> groups = c->countsGroupedBy(request, key, &error);
    if (!error.isEmpty())
        return out;
    std::stable_sort(groups.begin(), groups.end(),
        [](const QmGroupCount &a, const QmGroupCount &b) { return a.count > b.count; });
    for (const QmGroupCount &g : groups)
        if (g.value.metaType().id() == QMetaType::QString)
            out.append(g.value.toString());
    return out;
}

void DocumentSchema::qmSetContact(const QString &uid, bool updateCategory, bool updateDocType)
{
    QString categoryFound;
    if (uid.isNull()) {
        setValue(QStringLiteral("contact"), QVariant());
    } else {
        setValue(QStringLiteral("contact"), uid);
        const QStringList categories = qmValuesByFrequency(QStringLiteral("category"),
            qmPredicateActive() && QmKey("contact") == uid && QmKey("category").isNotNull());
        if (!categories.isEmpty()) {
            categoryFound = categories.first();
            setValue(QStringLiteral("category"), categoryFound);
        }
        if (updateDocType) {
            if (ContactSchema *c = ::qmGetRecord<ContactSchema>(context(), uid)) {
                const QString kind = c->doctype();
                if (kind == kDefaultDocumentType)
                    setValue(QStringLiteral("doctype"), kind);
                else if (kind == kIncomingReceipt || kind == kOutgoingReceipt)
                    setQmDocType(kind);
            }
        }
    }
    const QString key = metaData();
    if (updateCategory && !key.isEmpty() && context()) {
        const QmPredicate similar = qmPredicateActive() && QmKey("contact").isNull()
            && QmKey("category").isNull() && QmKey("metaData") == key;
        for (DocumentSchema *doc : qmFetchRecords<DocumentSchema>(context(), similar)) {
            doc->setValue(QStringLiteral("contact"), textOrNone(uid));
            doc->setValue(QStringLiteral("category"), textOrNone(categoryFound));
        }
    }
}

void DocumentSchema::qmSetCategory(const QString &uid)
{
    setValue(QStringLiteral("category"), textOrNone(uid));
    const QString owner = contact();
    if (owner.isNull() || uid.isNull() || !context())
        return;
    const QmPredicate uncategorised
        = qmPredicateActive() && QmKey("contact") == owner && QmKey("category").isNull();
    for (DocumentSchema *doc : qmFetchRecords<DocumentSchema>(context(), uncategorised))
        doc->setValue(QStringLiteral("category"), uid);
}

QString DocumentSchema::qmSuggestContactByMetaData() const
{
    const QString key = metaData();
    if (key.isEmpty() || uid().isNull())
        return {};
    const QStringList candidates = qmValuesByFrequency(QStringLiteral("contact"),
        qmPredicateActive() && QmKey("uid") != uid() && QmKey("contact").isNotNull()
            && QmKey("metaData") == key);
    for (const QString &candidate : candidates) {
        ContactSchema *c = ::qmGetRecord<ContactSchema>(context(), candidate);
        if (c && c->qmIsActive())
            return c->uid();
    }
    return {};
}

void DocumentSchema::qmSetTags(const QStringList &titles)
{
    QStringList uids;
    for (const QString &t : titles)
        if (const auto uid = qmGetOrCreateTagUID(context(), t, true))
            uids.append(*uid);
    qmSetTagsUIDList(uids);
}
