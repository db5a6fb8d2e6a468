#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <mutex>
#include <optional>

// The items handed to the import that have not ended yet, in a file of this device's copy of the
// library: an import cut off by the end of the process (a crash, a kill, a power cut) is finished
// or told at the next start instead of being lost. One JSON object a line, appended, so a write
// cut off itself spoils at most its own line.
//
// Threads: every member may be called from any thread (one lock); lines are written at once, the
// bytes of data items on a worker thread of the journal's own (the destructor waits for it).
class ZEImportJournal
{
public:
    struct Entry {
        QString id;
        QUrl url; // none for data held only in memory
        QString type; // the type of a data item's bytes
        std::optional<QString> via; // of its session, which the document notes
        std::optional<QString> notes; // of its session, copied into the document
        std::optional<QString> objectUID; // the document it was to update
        QString sourceURLString;
        QString suggestedTitle;
        int attempt = 0; // how often it was cut off before
        bool watched = false; // from a watched folder, which looks again at every start
        QString documentUID; // the busy document its run made, once made
        bool ended = false; // imported, but what its run saved may not have reached the disk
        // A second name of the file beside the journal, ours to remove once the item ends: the
        // scratch folders the file was handed over in are emptied at every start and quit. For a
        // data item (no url), the file its bytes were written to; given to add(), a file kept by an
        // earlier run, which the item goes on using.
        QString kept;
        // add(): the bytes of a data item, written to a kept file; never read back into entries.
        QByteArray data;
    };

    explicit ZEImportJournal(QString path);

    // Folders the program empties at start and quit (its "tmp" and temporary folders): a file
    // handed over in one of them is kept beside the journal until its item ends.
    void setScratchFolders(const QStringList &folders);

    // Records items in one write; answers their ids in order. The bytes of data items are written
    // durably (flushed, then renamed into place) after it returns, once each, on the worker.
    QStringList add(const QList<Entry> &entries);
    // Waits until the bytes given to add() so far are written (or given up).
    void waitForKeptData();
    void setDocument(const QString &id, const QString &documentUID);
    // The item ended: imported into a document, or failed, dropped or stopped by the user.
    void done(const QString &id, bool imported = false);
    // The user stopped every import: none of this run's items is to be finished later.
    void doneAll();
    // Removes an item's kept file once the item is not to be imported from it.
    static void removeKeptFile(const QString &path);
    // The items of earlier runs: those that never ended, and those imported (whose last save the
    // end of the process may have cut off). The file keeps only this run's open items.
    QList<Entry> takeInterrupted();

    const QString &path() const { return m_path; }

private:
    void append(const QByteArray &line);
    QString keepFile(const QString &id, const QUrl &url) const;
    QString keptFolder() const;
    bool isKeptPath(const QString &path) const;
    void writeKeptData(const QString &id, const QString &path, const QByteArray &data);
    // Removes what no open item names from the kept folder (left by a kill between steps).
    void removeUnnamedKeptData(const QSet<QString> &named) const;

    std::mutex m_lock;
    const QString m_path;
    const QString m_run; // this run's mark on its lines
    QSet<QString> m_open; // this run's open items
    QMap<QString, QString> m_kept; // this run's open items' kept files, by id
    QStringList m_scratch;
    QThreadPool m_writer; // last: its end waits for the writes, which use the members above
};
