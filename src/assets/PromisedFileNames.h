#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class DocumentSchema;

// Readable file names for a document's PDF when it leaves the library (file promises, pasteboard,
// export, opening elsewhere), built from the library's export file-name template ("sTemplateExport"
// of its shared settings, read through QmLibraryProvider), and batches of names unique within the
// batch, remembered until the next batch.
//
// Thread: the main thread only (the batch state is process-wide and not locked).

// "item-" + the document's uid, or + a new record uid when it has none.
QString qmFallbackFileNameTorso(const DocumentSchema &document);
// The name without ".pdf", never empty; may contain "/" (sub-folders), never ".", ".." or empty
// components. Falls back to qmFallbackFileNameTorso; a stored template that gives no usable name
// also sets qmPromisedNameTemplateProblem().
QString promisedFileNameTorso(const DocumentSchema &document);
// The document's name from the latest batch, else its torso + ".pdf".
QString promisedFileName(const DocumentSchema &document);
// One name per document, in order, all different (exact comparison): a repeated name becomes
// "<torso> 1.pdf", "<torso> 2.pdf", ... withoutFolder: only the last path component is used.
// Starts a new batch: the remembered names and the problem flag are reset first.
QStringList uniquePromisedFileNames(const QList<const DocumentSchema *> &documents, bool withoutFolder);
// Whether a stored template failed to give a name since the latest batch started.
bool qmPromisedNameTemplateProblem();

// Writes data under the name in the folder, creating sub-folders of the name, without ever
// replacing a file: when the name is taken, "<torso> 2.<ext>", "<torso> 3.<ext>", ... is claimed
// exclusively. Answers the path written. Throws QmFileError.
QString qmWritePromisedFile(const QString &folder, const QString &fileName, const QByteArray &data);
