#include "SupportFormTypes.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

SupportAttachment SupportAttachment::make(const QString &filename, const QByteArray &data, const QString &mimeType)
{
    SupportAttachment attachment;
    attachment.filename = filename;
    attachment.data = data;
    attachment.mimeType = mimeType.isEmpty() ? supportMimeType(filename) : mimeType;
    return attachment;
}

std::optional<SupportAttachment> SupportAttachment::fromFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return make(QFileInfo(path).fileName(), file.readAll());
}

QString supportMimeType(const QString &filename)
{
    const QString name = QFileInfo(filename).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? name.mid(dot + 1).toLower() : QString();
    static const QHash<QString, QString> types {
        { QStringLiteral("png"), QStringLiteral("image/png") },
        { QStringLiteral("jpg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("jpeg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("gif"), QStringLiteral("image/gif") },
        { QStringLiteral("pdf"), QStringLiteral("application/pdf") },
        { QStringLiteral("txt"), QStringLiteral("text/plain") },
        { QStringLiteral("log"), QStringLiteral("text/plain") },
        { QStringLiteral("zip"), QStringLiteral("application/zip") },
        { QStringLiteral("plist"), QStringLiteral("application/xml") },
        { QStringLiteral("xml"), QStringLiteral("application/xml") },
        { QStringLiteral("json"), QStringLiteral("application/json") },
    };
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

QString supportAttachmentSymbol(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/")))
        return QStringLiteral("photo");
    if (mimeType.startsWith(QLatin1String("text/")))
        return QStringLiteral("doc.text");
    if (mimeType.contains(QLatin1String("pdf")))
        return QStringLiteral("doc.richtext");
    if (mimeType.contains(QLatin1String("zip")))
        return QStringLiteral("doc.zipper");
    return QStringLiteral("doc");
}

QString supportIconName(const QString &symbol)
{
    static const QHash<QString, QString> icons {
        { QStringLiteral("photo"), QStringLiteral("image-x-generic") },
        { QStringLiteral("doc.text"), QStringLiteral("text-x-generic") },
        { QStringLiteral("doc.richtext"), QStringLiteral("application-pdf") },
        { QStringLiteral("doc.zipper"), QStringLiteral("package-x-generic") },
        { QStringLiteral("doc"), QStringLiteral("application-octet-stream") },
        { QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy") },
        { QStringLiteral("archivebox"), QStringLiteral("folder-documents") },
        { QStringLiteral("plus"), QStringLiteral("list-add") },
        { QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-delete") },
        { QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning") },
        { QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok") },
    };
    return icons.value(symbol);
}
