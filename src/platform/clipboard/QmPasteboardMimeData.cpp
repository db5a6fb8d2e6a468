#include "platform/clipboard/QmPasteboardMimeData.h"

#include <QUrl>

QmPasteboardMimeData::~QmPasteboardMimeData() = default;

void QmPasteboardMimeData::setPayloads(const QMap<QString, QByteArray> &payloads)
{
    m_payloads = payloads;
}

void QmPasteboardMimeData::setFiles(QList<File> files)
{
    std::lock_guard lock(m_lock);
    m_files = std::move(files);
    m_paths.clear();
}

std::optional<QString> QmPasteboardMimeData::pathOf(int index) const
{
    {
        std::lock_guard lock(m_lock);
        const auto it = m_paths.constFind(index);
        if (it != m_paths.constEnd())
            return *it;
    }
    const File &file = m_files.at(index);
    // The provider runs outside the lock: it may read and write a large file.
    const std::optional<QString> path = file.provide ? file.provide() : std::nullopt;
    if (path && !path->isEmpty()) {
        std::lock_guard lock(m_lock);
        m_paths.insert(index, *path);
        return path;
    }
    return std::nullopt;
}

void QmPasteboardMimeData::prepareFile(int index)
{
    if (index >= 0 && index < m_files.size())
        (void)pathOf(index);
}

QStringList QmPasteboardMimeData::filePaths() const
{
    QStringList paths;
    for (int i = 0; i < m_files.size(); ++i)
        if (const auto path = pathOf(i))
            paths.append(*path);
    return paths;
}

QStringList QmPasteboardMimeData::formats() const
{
    QStringList out = m_payloads.keys();
    if (!m_files.isEmpty())
        out << kUriList << kGnomeCopiedFiles << kKdeUriList;
    return out;
}

bool QmPasteboardMimeData::hasFormat(const QString &mimeType) const
{
    return formats().contains(mimeType);
}

QVariant QmPasteboardMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    const auto payload = m_payloads.constFind(mimeType);
    if (payload != m_payloads.constEnd())
        return *payload;
    if (m_files.isEmpty()
        || (mimeType != kUriList && mimeType != kGnomeCopiedFiles && mimeType != kKdeUriList))
        return {};
    QList<QUrl> urls;
    for (const QString &path : filePaths())
        urls.append(QUrl::fromLocalFile(path));
    if (mimeType == kUriList && type.id() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QUrl &url : urls)
            list.append(url);
        return list;
    }
    QByteArray text;
    if (mimeType == kGnomeCopiedFiles)
        text = "copy";
    for (const QUrl &url : urls) {
        if (!text.isEmpty())
            text += mimeType == kGnomeCopiedFiles ? "\n" : "\r\n";
        text += url.toEncoded();
    }
    if (mimeType != kGnomeCopiedFiles && !text.isEmpty())
        text += "\r\n";
    return text;
}
