#pragma once

#include "model/BaseSchema.h"

#include <QStringList>

// A tag. Its title is stored as entered; tags are looked up by title ignoring case and diacritics.
// Documents and contacts refer to tags through `tagsJson`: a JSON object tag uid -> true, written
// compact with sorted members ("{}" when empty).
class TagSchema : public BaseSchema
{
public:
    static inline const QString kEntity = QStringLiteral("TagSchema");

    // Deleting a tag also drops it from its library's tag title cache.
    void setQmIsDeleted(bool deleted) override;
    std::optional<QVariantMap> toJsonRecord() const override;
};

// The member names of a `tagsJson` text whose value is true, in no defined order; empty for a null
// text, bad JSON or a value that is not an object of flags. Logs nothing.
QStringList tagsJsonUIDs(const QString &tagsJson);
// `tagsJson` with the uids set to true (add) or removed (!add); an absent or unreadable text counts
// as empty. Compact, sorted, "{}" when empty.
QString updateTagsJson(const QString &tagsJson, const QStringList &uids, bool add);
// `tagsJson` read as uid -> flag (false members kept); empty for a null text or another shape.
QVariantMap qmTagsJsonMap(const QString &tagsJson);

// The uid of the tag whose title equals `title` (ignoring case and diacritics), or none; with
// `create`, a missing tag is made. Logs a warning and answers none for a null context, an empty
// title or a context without workspace.
//
// The library's title cache (AppWorkspace) answers repeated titles; an entry whose tag has been
// deleted or renamed since is dropped and never answered (renaming, archiving or deleting a tag in
// an observed context drops its entries at once, see QmTitleCache). The cache lock is held only around the
// dictionary, never across a fetch or a wait. New tags are created in the root (main) context and saved there
// at once, so two lookups of the same new title on different threads make one tag; a caller's
// child context keeps its own pending changes unsaved. Call on `moc`'s queue.
std::optional<QString> qmGetOrCreateTagUID(QmManagedObjectContext *moc, const QString &title, bool create);
