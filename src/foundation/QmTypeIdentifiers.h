#pragma once

// The program's own data kinds: clipboard (pasteboard) formats, the type identifiers of its document
// kinds and of mail messages, each with the MIME type that stands for it on this platform, and the
// addresses of the update feeds. Identifiers are kept as texts because files and peers carry them;
// Qt code (QMimeData, QMimeDatabase, .desktop and shared-mime-info entries) uses the MIME types.
//
// Our own MIME types (declared in the application's shared-mime-info file):
//   application/x-belvora-pasteboard, -pasteboard-2, -pasteboard-3   clipboard records (JSON)
//   application/x-belvora-library           library package, a folder "*.belvora-space"
//   application/x-belvora-library-v1        older library package identifier
//   application/x-belvora-library-folder    a library kept as a plain folder
//   application/x-belvora-import-package    import package of the share program, "*.belvora-package"
//   application/x-belvora-import+json       JSON import file
//   application/x-belvora-import            (grandTotalImport) invoice export of the GrandTotal application
//   (property list)
//   message/x-emlx                          a mail program's message file, "*.emlx"
// and the clipboard formats of two outside programs:
//   application/x-grandtotal-interchange-records, application/x-moneymoney-pasteboard

#include <QString>
#include <QStringList>

// Type identifiers (texts). The maker's prefix of exported identifiers is "app.belvora"; the
// application id is "app.belvora.Belvora".
namespace QmTypeIdentifier
{
inline const QString applicationId = QStringLiteral("app.belvora.Belvora");
// Clipboard: all three are written together; only the third is read (also the sidebar's drag type).
inline const QString ownPasteboard = QStringLiteral("app.belvora.Belvora.pasteboard");
inline const QString ownPasteboard2 = QStringLiteral("app.belvora.Belvora.pasteboard.2");
inline const QString ownPasteboard3 = QStringLiteral("app.belvora.Belvora.pasteboard.3");
// Records of the GrandTotal invoicing and the MoneyMoney banking programs, read by the clipboard reader.
inline const QString grandTotalRecords = QStringLiteral("com.grandtotal.GrandTotal.interchangeRecords");
inline const QString moneyMoneyRecords = QStringLiteral("com.moneymoney-app.pasteboard");
inline const QString libraryPackage = QStringLiteral("app.belvora.library");
inline const QString libraryPackageOld = QStringLiteral("app.belvora.Belvora.library");
inline const QString libraryFolder = QStringLiteral("app.belvora.folder");
inline const QString importPackage = QStringLiteral("app.belvora.import-package");
inline const QString importJSON = QStringLiteral("app.belvora.import-json");
inline const QString grandTotalImport = QStringLiteral("app.belvora.Belvora.import");
inline const QString mailMessageFile = QStringLiteral("com.apple.mail.emlx");
inline const QString mailMessage = QStringLiteral("com.apple.mail.email");
} // namespace QmTypeIdentifier

namespace QmMimeType
{
inline const QString ownPasteboard = QStringLiteral("application/x-belvora-pasteboard");
inline const QString ownPasteboard2 = QStringLiteral("application/x-belvora-pasteboard-2");
inline const QString ownPasteboard3 = QStringLiteral("application/x-belvora-pasteboard-3");
inline const QString grandTotalRecords = QStringLiteral("application/x-grandtotal-interchange-records");
inline const QString moneyMoneyRecords = QStringLiteral("application/x-moneymoney-pasteboard");
inline const QString libraryPackage = QStringLiteral("application/x-belvora-library");
inline const QString libraryPackageOld = QStringLiteral("application/x-belvora-library-v1");
inline const QString libraryFolder = QStringLiteral("application/x-belvora-library-folder");
inline const QString importPackage = QStringLiteral("application/x-belvora-import-package");
inline const QString importJSON = QStringLiteral("application/x-belvora-import+json");
inline const QString grandTotalImport = QStringLiteral("application/x-belvora-import");
// A mail program's message file: a length line, the message, a property list.
inline const QString mailMessageFile = QStringLiteral("message/x-emlx");
inline const QString folder = QStringLiteral("inode/directory");
inline const QString genericData = QStringLiteral("application/octet-stream");
} // namespace QmMimeType

// Folder name extensions (without dot) of the library package and of the import package.
inline const QString qmLibraryPackageExtension = QStringLiteral("belvora-space");
inline const QString qmImportPackageExtension = QStringLiteral("belvora-package");
// Folder name extension (without dot) of the version-1 library package.
inline const QString qmVersion1LibraryExtension = QStringLiteral("belvora");
// File name extension of the GrandTotal invoice export (a property list).
inline const QString qmGrandTotalImportExtension = QStringLiteral("belvora-import");

// The MIME type of one of the identifiers above; empty for any other text.
QString qmOwnMimeTypeForTypeIdentifier(const QString &identifier);
// The three own clipboard formats, oldest first (written together, cleared together at exit).
QStringList qmOwnPasteboardMimeTypes();
// Every own MIME type above.
QStringList qmOwnMimeTypes();

// Our type for a path by its name alone: "*.belvora-space" -> library package, "*.belvora" ->
// version-1 library package, "*.belvora-package" -> import package, "*.belvora-import" -> GrandTotal
// export; empty otherwise (the content-type helpers then ask the MIME database).
QString qmOwnContentTypeForPath(const QString &path);
// A version-1 library by its content: a folder holding the file (not a folder) "Database.sqlite" at
// its top, whatever the folder's name. It is opened (and offered for migration), never imported.
bool qmIsVersion1Library(const QString &path);
// Conformance among our own types: a type conforms to itself; the library package, its older
// identifier, the library folder and the import package are folders; import JSON is JSON; everything
// conforms to the generic data type. False when neither type is one of ours (ask qmTypeConforms).
bool qmOwnTypeConforms(const QString &type, const QString &to);

// Mail: the mail message file type (our own "message/x-emlx", a kind of "message/rfc822") and the
// mail message type, the first that the MIME database knows of its fallbacks, else "message/rfc822".
// Computed once (thread-safe).
QString qmMailMessageFileMimeType();
QString qmMailMessageMimeType();
// The first of the names that the MIME database knows (by its canonical name), else "message/rfc822".
QString qmFirstKnownMimeType(const QStringList &names);

// Update feeds of the release, beta and internal channels (checked only after the user agreed):
// deployment settings ("UpdateFeedURL", "UpdateBetaFeedURL", "UpdateInternalFeedURL"), each an
// absolute http(s) address; empty (no feed, no check) when unset or anything else.
enum class QmUpdateChannel { release, beta, internal };
class QmDefaults;
QString qmUpdateFeedURL(QmUpdateChannel channel);
QString qmUpdateFeedURL(QmUpdateChannel channel, const QmDefaults &defaults);
