#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// The data of one copy or drag of documents: one lazy QMimeData for the whole set (the clipboard
// or the drag owns it). It offers the program's own formats (each a fixed byte payload, the JSON
// text of a record generation) and, when files were given, the file list in the three forms file
// managers read: "text/uri-list", "x-special/gnome-copied-files" and "application/x-kde4-urilist".
//
// Files are made only when a receiver asks for a file-list form: each entry's provider answers
// the local path of its file (making a missing copy, or finding the one made before, which should
// cost one stat) or none, which leaves that entry out of the list. A provider runs at most once
// successfully per object; failures are retried on the next ask. Providers may also be run ahead
// (prepareFile) from worker threads while the GUI thread asks for the data.
//
// Thread: the QMimeData members on the GUI thread (Qt's rules); prepareFile from any thread.
class QmPasteboardMimeData : public QMimeData
{
    Q_OBJECT
public:
    static inline const QString kUriList = QStringLiteral("text/uri-list");
    static inline const QString kGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
    static inline const QString kKdeUriList = QStringLiteral("application/x-kde4-urilist");

    struct File {
        QString fileName; // the name the receiver sees (the provider's path ends in it)
        std::function<std::optional<QString>()> provide; // absolute local path, or none
    };

    QmPasteboardMimeData() = default;
    ~QmPasteboardMimeData() override;

    // Own formats: MIME type -> bytes, answered as they are (an empty payload is still listed).
    void setPayloads(const QMap<QString, QByteArray> &payloads);
    void setFiles(QList<File> files);
    int fileCount() const { return int(m_files.size()); }

    // Runs the provider of one entry now (no-op when done already). Any thread.
    void prepareFile(int index);
    // The local paths of the entries that have a file, in order (runs missing providers).
    QStringList filePaths() const;

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    std::optional<QString> pathOf(int index) const;

    QMap<QString, QByteArray> m_payloads;
    QList<File> m_files;
    mutable std::mutex m_lock; // guards m_paths
    mutable QMap<int, QString> m_paths;
};
