#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QmManagedObjectContext;
class ZEBelvoraLibrary;

// Merging documents: the target's PDF gets the pages of the sources' PDFs appended (page objects
// copied as they are, in source order), their tags are joined into the target's, and the sources
// go to the trash. Dates, amounts, notes, contact and category of the target stay.
//
// Nothing is changed when the target cannot be found, when its PDF exists but cannot be read, or
// when the joined PDF cannot be stored: the user is told once. A source whose PDF cannot be read
// adds nothing and stays where it is (named in the outcome); a source without any PDF gives its
// tags and is archived.
struct ZEMergeOutcome {
    bool saved = false; // the changes are in the context (the caller saves them)
    int pages = 0; // the target's page count afterwards
    QStringList archived; // the sources moved to the trash
    QStringList unreadable; // sources left alone: their PDF could not be read
    QString problem; // why nothing was changed (user-facing), empty when saved
};

// The merge in `context` (call on its queue). On a failure the context may hold partial changes:
// the caller resets it without saving.
ZEMergeOutcome qmMergeDocuments(QmManagedObjectContext &context, const QString &targetUid, const QStringList &sourceUids);

// Queues the merge on the library's import queue, in a private child context of the main context
// that is saved into it (one change for the list, the sidebar and the log); `done` runs on the
// GUI thread with the outcome. Nothing happens without an import module; a library closing when
// the operation starts ends it without changes. GUI thread.
void qmStartMerge(const std::shared_ptr<ZEBelvoraLibrary> &library, const QString &targetUid,
    const QStringList &sourceUids, std::function<void(const ZEMergeOutcome &)> done);
