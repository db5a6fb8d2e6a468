#pragma once

#include "library/ZETreeObject.h"

#include <QMimeData>

class DocumentSchema;
class QmManagedObjectContext;

// Documents dropped on sidebar nodes. The drag carries our own pasteboard type
// (QmMimeType::ownPasteboard3): JSON, one object {"id": library uid, "items": [{"id": document uid},
// ...]} or a list of such objects. Only star, trash, category, contact and tag nodes accept it.
// `option` is Alt held (qmIsOptionKeyDown(); a window manager may take Alt+drag, the menus reach
// the same changes).
class ZETreeDrops
{
public:
    // Link for drop destinations carrying our type; Move (the tag removal) for tags with Alt;
    // IgnoreAction otherwise. The documents are not looked at.
    static Qt::DropAction acceptsDrop(const ZETreeObject &node, const QMimeData *data, bool option);

    // Changes each dropped document of the library `libraryUid` that exists and is not deleted, on
    // `moc`'s queue, and saves once. Items of another library, entries without a text uid and
    // unknown documents are skipped. Answers whether a document was handled (a locked one that a
    // category or contact drop leaves unchanged counts as handled).
    static bool performDrop(const ZETreeObject &node, const QMimeData *data, QmManagedObjectContext *moc,
        const QString &libraryUid, bool option);

    // The change one drop makes: Starred stars (Alt: unstars), Trash archives (Alt: restores),
    // a category or contact assigns it (the unassigned node clears it) unless the document is
    // locked, a tag adds it (Alt: removes it), "tags/unassigned" removes every tag.
    static void applyDrop(const ZETreeObject &node, DocumentSchema *document, bool option);
};
