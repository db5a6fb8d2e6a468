/*
 * Decides for each argument whether it is a document, a web link or neither, and builds the slots
 * for the package from the result. classifyShareArgument() starts with an ignored item and sets
 * the kind only once every check for it has passed. makeShareSlots() runs it over the arguments
 * and the extra link, collects files and links apart, and pairs them at the end, when both counts
 * are known.
 */
#include "share/ShareItems.h"

#include "foundation/QmUID.h"
#include "foundation/QmURL.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

ShareItem classifyShareArgument(const QString &argument)
{
    ShareItem item;
    QString path = argument;
    // Tolerant: file managers hand over file URLs with plain blanks in them.
    const QUrl url(argument, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // A host is required: an http address without one is not taken as a link and goes on to the
    // checks below.
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
        item.kind = ShareItem::Kind::link;
        item.url = url.toString(QUrl::FullyEncoded);
        return item;
    }
    if (url.isValid() && scheme == QLatin1String("file"))
        path = url.toLocalFile();
    else if (url.isValid() && scheme.size() > 1 && !QFileInfo(argument).isFile())
        return item; // another scheme ("ab:c.pdf" may still be a file's name)
    const QFileInfo info(path);
    // Folders and missing paths end here and stay ignored.
    if (!info.isFile())
        return item;
    // Set before the type is known, so an ignored item can carry a path; callers must go by kind.
    item.path = info.absoluteFilePath();
    const QString type = qmContentType(item.path);
    if (type == QLatin1String("application/pdf")) {
        item.extension = QStringLiteral("pdf");
    } else if (type == QLatin1String("message/rfc822")) {
        item.extension = QStringLiteral("eml");
    } else if (info.suffix().compare(QLatin1String("emlx"), Qt::CaseInsensitive) == 0) {
        item.extension = QStringLiteral("emlx");
    } else if (type == QLatin1String("application/xml") || type == QLatin1String("text/xml")
        || info.suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0) {
        // An e-invoice (XRechnung, UBL, CII) is a document of its own.
        item.extension = QStringLiteral("xml");
    } else if (type.startsWith(QLatin1String("image/"))) {
        static const QMimeDatabase database;
        // The extension follows the detected type and not the file's own name, so a PNG image
        // named "scan.dat" is stored as "png" if its type is found to be image/png.
        const QString suffix = database.mimeTypeForName(type).preferredSuffix();
        item.extension = suffix.isEmpty() ? QStringLiteral("tiff") : suffix;
    } else {
        return item;
    }
    item.kind = ShareItem::Kind::file;
    return item;
}

std::vector<ShareSlot> makeShareSlots(
    const QStringList &arguments, const std::optional<QString> &url, const std::optional<QString> &title)
{
    std::vector<ShareItem> files;
    QStringList links;
    for (const QString &argument : arguments) {
        ShareItem item = classifyShareArgument(argument);
        if (item.kind == ShareItem::Kind::file)
            files.push_back(std::move(item));
        else if (item.kind == ShareItem::Kind::link)
            links.append(item.url);
    }
    // The extra link counts like a link among the arguments. One file with this link is a pair;
    // one file with this link and another one has two links, and neither is used.
    if (url) {
        const ShareItem item = classifyShareArgument(*url);
        if (item.kind == ShareItem::Kind::link)
            links.append(item.url);
    }
    // A title made only of blanks becomes an empty string but remains set, unlike a title that was
    // not given.
    const std::optional<QString> trimmed = title ? std::optional<QString>(title->trimmed()) : std::nullopt;
    std::vector<ShareSlot> slots;
    for (const ShareItem &file : files) {
        ShareSlot slot;
        slot.key = qmUUID();
        slot.sourcePath = file.path;
        slot.fileExtension = file.extension;
        // Cuts only the last suffix: "report.2.pdf" gives "report.2".
        slot.suggestedName = QFileInfo(file.path).completeBaseName();
        slot.title = trimmed;
        if (files.size() == 1 && links.size() == 1)
            slot.url = links.front();
        slots.push_back(std::move(slot));
    }
    return slots;
}
