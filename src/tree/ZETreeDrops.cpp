/*
 * Decides whether documents dragged onto a sidebar node are accepted and carries the drop out.
 * performDrop asks acceptsDrop, reads the pasteboard JSON and calls applyDrop for each listed
 * document it finds, provided the drag came from this library. All of this happens in one
 * performAndWait with a single save at the end. The option flag turns setting into unsetting for
 * star, archive and a single tag.
 */
#include "tree/ZETreeDrops.h"

#include "foundation/QmJSON.h"
#include "foundation/QmTypeIdentifiers.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

Qt::DropAction ZETreeDrops::acceptsDrop(const ZETreeObject &node, const QMimeData *data, bool option)
{
    if (!node.isDropDestination() || !data || !data->hasFormat(QmMimeType::ownPasteboard3))
        return Qt::IgnoreAction;
    if (node.kind() == ZETreeObject::Kind::Tag && option)
        return Qt::MoveAction;
    return Qt::LinkAction;
}

void ZETreeDrops::applyDrop(const ZETreeObject &node, DocumentSchema *doc, bool option)
{
    using K = ZETreeObject::Kind;
    switch (node.kind()) {
    case K::Star:
        doc->setValue(QStringLiteral("star"), !option);
        break;
    case K::Trash:
        doc->setValue(QStringLiteral("archived"), !option);
        break;
    case K::Category:
        // A locked document keeps its category, and likewise its contact below, yet performDrop
        // still counts it as handled. Star, archive and tag drops don't pass this check.
        if (doc->qmIsLocked())
            break;
        // A drop on a node whose title can't be edited clears the value instead of setting one.
        if (node.editableTitle)
            doc->qmSetCategory(node.uid());
        else
            doc->setValue(QStringLiteral("category"), QVariant());
        break;
    case K::Contact:
        if (doc->qmIsLocked())
            break;
        if (node.editableTitle)
            doc->qmSetContact(node.uid());
        else
            doc->setValue(QStringLiteral("contact"), QVariant());
        break;
    case K::Tag:
        // Without an editable title the whole tag list is emptied, whatever the option flag says.
        if (node.editableTitle)
            doc->qmSetTag(node.uid(), !option);
        else
            doc->setQmTags({});
        break;
    default:
        break;
    }
}

bool ZETreeDrops::performDrop(const ZETreeObject &node, const QMimeData *data, QmManagedObjectContext *moc,
    const QString &libraryUid, bool option)
{
    if (!moc || libraryUid.isEmpty() || acceptsDrop(node, data, option) == Qt::IgnoreAction)
        return false;
    const QVariant payload = qmJSONParse(data->data(QmMimeType::ownPasteboard3));
    // A lone object is treated as a list of one. A payload that is neither object nor list is
    // wrapped too, and the type check in the loop drops it.
    const QVariantList items
        = payload.metaType().id() == QMetaType::QVariantList ? payload.toList() : QVariantList { payload };
    bool handled = false;
    moc->performAndWait([&] {
        for (const QVariant &item : items) {
            if (item.metaType().id() != QMetaType::QVariantMap)
                continue;
            const QVariantMap map = item.toMap();
            const QVariant id = map.value(QStringLiteral("id"));
            if (id.metaType().id() != QMetaType::QString || id.toString() != libraryUid)
                continue; // dragged from another library
            const QVariant entries = map.value(QStringLiteral("items"));
            if (entries.metaType().id() != QMetaType::QVariantList)
                continue;
            for (const QVariant &entry : entries.toList()) {
                const QVariant uid = entry.toMap().value(QStringLiteral("id"));
                if (uid.metaType().id() != QMetaType::QString)
                    continue;
                if (DocumentSchema *doc = qmGetRecord<DocumentSchema>(moc, uid.toString())) {
                    applyDrop(node, doc, option);
                    handled = true;
                }
            }
        }
        if (handled)
            moc->qmSaveAndHandleError();
    });
    return handled;
}
