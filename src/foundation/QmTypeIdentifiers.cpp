/*
 * Ties the program's type identifiers to MIME types, recognises its documents by path name and
 * answers which type is a kind of which. The lookups rest on constants in the header and on one
 * table built at first use; the mail message type comes from the MIME database. Conformance takes
 * MIME types, not identifiers, so an identifier has to be translated first. The update feed
 * functions stand apart: they pick a settings key by channel and return its text only if it is a
 * web address.
 */
#include "foundation/QmTypeIdentifiers.h"

#include "foundation/QmDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QUrl>

namespace
{

const QHash<QString, QString> &identifierTable()
{
    // Built at the first call rather than at program start, because the last entry queries the
    // MIME database through qmMailMessageMimeType().
    static const QHash<QString, QString> table = {
        { QmTypeIdentifier::ownPasteboard, QmMimeType::ownPasteboard },
        { QmTypeIdentifier::ownPasteboard2, QmMimeType::ownPasteboard2 },
        { QmTypeIdentifier::ownPasteboard3, QmMimeType::ownPasteboard3 },
        { QmTypeIdentifier::grandTotalRecords, QmMimeType::grandTotalRecords },
        { QmTypeIdentifier::moneyMoneyRecords, QmMimeType::moneyMoneyRecords },
        { QmTypeIdentifier::libraryPackage, QmMimeType::libraryPackage },
        { QmTypeIdentifier::libraryPackageOld, QmMimeType::libraryPackageOld },
        { QmTypeIdentifier::libraryFolder, QmMimeType::libraryFolder },
        { QmTypeIdentifier::importPackage, QmMimeType::importPackage },
        { QmTypeIdentifier::importJSON, QmMimeType::importJSON },
        { QmTypeIdentifier::grandTotalImport, QmMimeType::grandTotalImport },
        { QmTypeIdentifier::mailMessageFile, qmMailMessageFileMimeType() },
        { QmTypeIdentifier::mailMessage, qmMailMessageMimeType() },
    };
    return table;
}

bool isFolderType(const QString &type)
{
    return type == QmMimeType::libraryPackage || type == QmMimeType::libraryPackageOld
        || type == QmMimeType::libraryFolder || type == QmMimeType::importPackage;
}

} // namespace

QString qmOwnMimeTypeForTypeIdentifier(const QString &identifier)
{
    return identifierTable().value(identifier);
}

QStringList qmOwnPasteboardMimeTypes()
{
    return { QmMimeType::ownPasteboard, QmMimeType::ownPasteboard2, QmMimeType::ownPasteboard3 };
}

QStringList qmOwnMimeTypes()
{
    // The mail message type, the folder type and the generic type are left out since they are not
    // the program's own. qmOwnTypeConforms() relies on that, so a new own type has to be added
    // here to be recognised there.
    return { QmMimeType::ownPasteboard, QmMimeType::ownPasteboard2, QmMimeType::ownPasteboard3,
        QmMimeType::grandTotalRecords, QmMimeType::moneyMoneyRecords, QmMimeType::libraryPackage,
        QmMimeType::libraryPackageOld, QmMimeType::libraryFolder, QmMimeType::importPackage,
        QmMimeType::importJSON, QmMimeType::grandTotalImport, QmMimeType::mailMessageFile };
}

QString qmOwnContentTypeForPath(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    if (name.isEmpty()) // "…/x.belvora-space/"
        name = QFileInfo(path.chopped(1)).fileName();
    // Only the text after the last dot counts and it is compared whole, so "a.b.belvora-space" is
    // a library package and never matches the shorter "belvora"; the order of the tests is
    // therefore free.
    const QString suffix = QFileInfo(name).suffix();
    if (suffix.compare(qmLibraryPackageExtension, Qt::CaseInsensitive) == 0)
        return QmMimeType::libraryPackage;
    if (suffix.compare(qmVersion1LibraryExtension, Qt::CaseInsensitive) == 0)
        return QmMimeType::libraryPackageOld;
    if (suffix.compare(qmImportPackageExtension, Qt::CaseInsensitive) == 0)
        return QmMimeType::importPackage;
    if (suffix.compare(qmGrandTotalImportExtension, Qt::CaseInsensitive) == 0)
        return QmMimeType::grandTotalImport;
    if (suffix.compare(QLatin1String("emlx"), Qt::CaseInsensitive) == 0)
        return QmMimeType::mailMessageFile;
    return QString();
}

bool qmIsVersion1Library(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    const QFileInfo store(QDir(path).filePath(QStringLiteral("Database.sqlite")));
    // QFileInfo follows symbolic links: a link to a file counts, a dangling one does not.
    return store.exists() && !store.isDir();
}

bool qmOwnTypeConforms(const QString &type, const QString &to)
{
    const QStringList own = qmOwnMimeTypes();
    // One own type on either side is enough to go on. The false given here means "not decided",
    // which qmTypeConforms() takes as a reason to ask the MIME database.
    if (!own.contains(type) && !own.contains(to))
        return false;
    // The generic type is not an own type, so when it is the target, the check above has already
    // shown that type is one.
    if (type == to || to == QmMimeType::genericData)
        return true;
    if (to == QmMimeType::folder)
        return isFolderType(type);
    // JSON is also text, hence both targets. The relation runs one way: plain "application/json"
    // does not conform to the import type.
    if (to == QStringLiteral("application/json") || to == QStringLiteral("text/plain"))
        return type == QmMimeType::importJSON;
    if (to == QStringLiteral("message/rfc822"))
        return type == QmMimeType::mailMessageFile;
    return false;
}

QString qmMailMessageFileMimeType()
{
    return QmMimeType::mailMessageFile; // declared by the program's own MIME file
}

QString qmFirstKnownMimeType(const QStringList &names)
{
    QMimeDatabase db;
    for (const QString &name : names) {
        const QMimeType type = db.mimeTypeForName(name);
        if (type.isValid())
            return type.name();
    }
    return QStringLiteral("message/rfc822");
}

QString qmMailMessageMimeType()
{
    static const QString type = qmFirstKnownMimeType({ QStringLiteral("message/rfc822") });
    return type;
}

QString qmUpdateFeedURL(QmUpdateChannel channel)
{
    return qmUpdateFeedURL(channel, QmDefaults::standard());
}

QString qmUpdateFeedURL(QmUpdateChannel channel, const QmDefaults &defaults)
{
    // The release channel keeps this key; the other two replace it.
    QString key = QStringLiteral("UpdateFeedURL");
    if (channel == QmUpdateChannel::beta)
        key = QStringLiteral("UpdateBetaFeedURL");
    else if (channel == QmUpdateChannel::internal)
        key = QStringLiteral("UpdateInternalFeedURL");
    const QString text = defaults.stringValue(key).trimmed();
    const QUrl url(text, QUrl::StrictMode);
    // A host name without a scheme parses as a relative path with an empty host and is refused, as
    // is an empty text. QUrl lower-cases the scheme, so "HTTPS" passes too.
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return {};
    return text;
}
