/*
 * Answers import and export requests that reach the program over the session bus as argument maps.
 * The adaptor's slots build the map, importAnswer or exportAnswer checks access first and the
 * arguments next, and the Answer goes back as plain text or as text with a success flag. An import
 * runs in a session of its own when a library with its import module is open; otherwise it waits
 * in m_pending until the hook set by qmInstallScripting hands over a library. The rules for an
 * import's value stand twice, in importValueError for the caller and in runImport for the work, so
 * both must change together. An export reads the records during the call and can also write them
 * to a file.
 */
#include "QmScriptingCommands.h"

#include "QmScriptingAdaptor.h"

#include "exchange/DocumentJSONWriter.h"
#include "exchange/QmDocumentJSONImport.h"
#include "exchange/QmPropertyListWriter.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmJSONPretty.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmTextBounds.h"
#include "foundation/QmTypeIdentifiers.h"
#include "foundation/QmUID.h"
#include "import/ZEImport.h"
#include "import/ZEImportSession.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmPredicate.h"
#include "uikit/ZELocalization.h"

#include <QDBusArgument>
#include <QDir>
#include <QFileInfo>

namespace
{

// The key of the main argument in both maps: the value to import, or the entity to export. The
// adaptor and both commands must use this same constant to find it.
const QString kValue = QString(QLatin1String(""));

// Each request gets a new session. It is shared because queued operations count into it and its
// completion is made from it after runImport has handed the work over.
std::shared_ptr<ZEImportSession> scriptSession()
{
    auto session = std::make_shared<ZEImportSession>();
    session->via = QStringLiteral("applescript");
    session->userNotify = true;
    return session;
}

// The session's completion after everything queued now, other sessions' completions aside.
void scheduleSessionCompletion(ZEImport &import, const std::shared_ptr<ZEImportSession> &session)
{
    // The dependencies are a snapshot of the queue, so this must run after the session's own
    // operations were added; one added later would not be waited for. With A, B and another
    // session's completion in the queue, the new completion waits for A and B only.
    std::shared_ptr<QmOperation> completion = import.makeCompletionOperation(session);
    if (!completion)
        return;
    // The name is how later calls recognise a completion and leave it out of their dependencies,
    // so one made without a name gets it here.
    if (completion->name().isEmpty())
        completion->setName(QStringLiteral("import.completion"));
    for (const auto &op : import.importQueue().operations())
        if (op != completion && op->name() != QLatin1String("import.completion"))
            completion->addDependency(op);
    import.importQueue().addOperation(completion);
}

// Text becomes UTF-8 and a byte array is taken as it is. The flag is what tells a value of another
// type from an empty one, since both give empty bytes: an empty text still sets ok to true.
QByteArray bytesOf(const QVariant &value, bool *ok)
{
    *ok = true;
    if (value.typeId() == QMetaType::QString)
        return value.toString().toUtf8();
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    *ok = false;
    return {};
}

// The attributes an export may filter by date. exportAnswer puts the caller's name into the
// predicate as a key path, so a name outside this list has to be refused before that.
const QStringList &documentDates()
{
    static const QStringList dates { "date", "paymentDate", "dueDate", "dateCreated", "dateUpdated",
        "importGroupDate", "exchangeRateDate" };
    return dates;
}

// Takes a date-time value or an ISO 8601 text; anything else gives an invalid date, which
// exportAnswer reads as no bound. A date alone, such as 2024-03-31, means the start of that day in
// local time.
QDateTime dateArgument(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() == QMetaType::QString) {
        const QDateTime d = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        return d.isValid() ? d : QDateTime::fromString(value.toString(), Qt::ISODate);
    }
    return {};
}

// Only a real boolean true counts. A text "true" or a number 1 leaves the flag off, and so does a
// missing key.
bool flagArgument(const QVariantMap &arguments, const char *key)
{
    const QVariant v = arguments.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

} // namespace

// Each host function is tested before it is called, so any of them may be left empty: without
// accessAllowed no access check is made, without library the program counts as having none open,
// and without openDefaultLibrary a waiting import asks for nothing.
QmScriptingCommands::QmScriptingCommands(Host host, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
{
}

QmScriptingCommands::~QmScriptingCommands() = default;

namespace
{
// A record's "id" becomes the uid of a new document in the shared log, where every device's reader
// takes only record uids: it must be one, or the uid of a document the library has already (an old
// library's documents keep theirs). Empty when the record may be imported.
QString refusedRecordId(const QVariant &record, QmManagedObjectContext *moc)
{
    // A record without an id, with an empty one or with one that is not text passes here. So does
    // an element that is no object, because its map is empty; runImport sorts those out by itself.
    const QVariant id = record.toMap().value(QStringLiteral("id"));
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty() || qmIsUID(id.toString()))
        return QString();
    // Deleted documents count as known, so a record may still name one by its old uid. Without a
    // context nothing can be looked up, and only a proper record uid passes.
    if (moc && BaseSchema::qmGetRecordIncludingDeleted(moc, id.toString(), BaseSchema::kEntity))
        return QString();
    // The id comes from the caller and can be of any length, so it is bounded before it goes into
    // the answer and the log.
    return QStringLiteral("Invalid id provided: ") + qmJSONText(qmBoundedText(id.toString(), 100));
}

// The records of a "json" import: an array's elements, or the one record.
QVariantList jsonRecords(const QVariant &parsed)
{
    // An empty array and a value that is neither array nor object both give an empty list. Callers
    // look at the type of the parsed value to tell them apart: "[]" is valid and imports nothing,
    // while "5" is invalid JSON for an import.
    if (parsed.typeId() == QMetaType::QVariantList)
        return parsed.toList();
    if (parsed.typeId() == QMetaType::QVariantMap)
        return { parsed };
    return {};
}

// Why the value of an import does not fit its type (the checks runImport makes); empty when it fits.
QString importValueError(const QVariantMap &arguments, QmManagedObjectContext *moc)
{
    // This only finds the reason for the answer and changes nothing. The defaults and conditions
    // are those of runImport: a type that is missing or not text means "url".
    const QVariant value = arguments.value(kValue);
    const QVariant typeValue = arguments.value(QStringLiteral("type"));
    const QString type = typeValue.typeId() == QMetaType::QString ? typeValue.toString() : QStringLiteral("url");
    const bool isText = value.typeId() == QMetaType::QString;
    if (type == QLatin1String("url")) {
        // The scheme is asked for because a text such as "example.com/a.pdf" is a valid relative
        // URL, yet says nothing about where to fetch it.
        const QUrl url(value.toString(), QUrl::StrictMode);
        return isText && url.isValid() && !url.scheme().isEmpty() ? QString() : QStringLiteral("Invalid URL provided");
    }
    if (type == QLatin1String("path")) {
        if (!isText)
            return QStringLiteral("Invalid path provided");
        return QFileInfo::exists(value.toString()) ? QString()
                                                   : QStringLiteral("File does not exist at path: ") + value.toString();
    }
    if (type == QLatin1String("json")) {
        const QVariant parsed = isText ? qmJSONParse(value.toString().toUtf8()) : QVariant();
        if (parsed.typeId() != QMetaType::QVariantList && parsed.typeId() != QMetaType::QVariantMap)
            return QStringLiteral("Invalid JSON provided");
        // The first refused record gives the reason for the whole request. runImport judges the
        // records one by one, so the others in the same array are still imported.
        for (const QVariant &record : jsonRecords(parsed))
            if (const QString refused = refusedRecordId(record, moc); !refused.isEmpty())
                return refused;
        return QString();
    }
    if (type == QLatin1String("mail") || type == QLatin1String("html")) {
        bool ok = false;
        // Only the flag matters here; the bytes are made again when the import runs.
        bytesOf(value, &ok);
        if (ok)
            return QString();
        return type == QLatin1String("mail") ? QStringLiteral("Invalid data provided for com.apple.mail.email")
                                             : QStringLiteral("Invalid data provided for public.html");
    }
    return QStringLiteral("Unknown import source type: ") + type;
}

// The same words go into both members, so a caller that reads only the text and one that looks at
// the error both learn the reason.
QmScriptingCommands::Answer failed(const QString &why)
{
    return { why, why };
}
} // namespace

QmScriptingCommands::Answer QmScriptingCommands::importAnswer(const std::optional<QVariantMap> &arguments)
{
    // Asked on every call, so a change of the setting counts from the next request on. It comes
    // before all else: a refused request is neither logged nor queued.
    if (m_host.accessAllowed && !m_host.accessAllowed())
        return failed(kAccessOff);
    if (!arguments)
        return failed(QStringLiteral("No arguments provided"));
    if (!arguments->contains(kValue))
        return failed(QStringLiteral("No value provided"));
    const auto library = m_host.library ? m_host.library() : nullptr;
    // Without a library the context is null, so the id of an older document cannot be confirmed
    // and is reported as invalid. The request is queued all the same and judged again against the
    // library that takes it.
    const QString unfit = importValueError(*arguments, library ? library->moc() : nullptr);
    // A library whose import module is not there yet, or is of another class, is treated like no
    // library, and the request waits.
    auto *import = library ? dynamic_cast<ZEImport *>(library->importModule()) : nullptr;
    const QString text = qmJSONText(*arguments);
    if (library && import) {
        qmLog().info(QStringLiteral("Import Script: ") + text);
        // Run even when the value does not fit: runImport logs the reason itself, and the caller
        // gets the argument map as text with the reason as error.
        runImport(*arguments, *library, *import);
        return { text, unfit };
    }
    qmLog().info(QStringLiteral("Applescript: Library not ready, queuing import"));
    // Queued before the library is asked to open, so that the request is already in the list
    // should the opening reach processPendingImports.
    m_pending.append(*arguments);
    if (m_host.openDefaultLibrary)
        m_host.openDefaultLibrary();
    return { QString(), unfit };
}

void QmScriptingCommands::processPendingImports(ZEBelvoraLibrary &library, ZEImport &import)
{
    if (m_pending.isEmpty())
        return;
    // The list is emptied before the first request runs. A request that arrives meanwhile lands in
    // the fresh list and waits for the next call, and none is run twice.
    const QVariantList pending = std::exchange(m_pending, {});
    qmLog().info(QStringLiteral("Applescript: Processing %1 pending import(s)").arg(pending.size()));
    for (const QVariant &entry : pending)
        if (entry.toMap().contains(kValue))
            runImport(entry.toMap(), library, import);
}

void QmScriptingCommands::runImport(const QVariantMap &arguments, ZEBelvoraLibrary &library, ZEImport &import)
{
    // One session for the whole request, so all records of a JSON array share its date as their
    // import group and count into the same total.
    const auto session = scriptSession();
    const QVariant value = arguments.value(kValue);
    const QVariant typeValue = arguments.value(QStringLiteral("type"));
    const QString type
        = typeValue.typeId() == QMetaType::QString ? typeValue.toString() : QStringLiteral("url");
    const bool isText = value.typeId() == QMetaType::QString;
    if (type == QLatin1String("url")) {
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (isText && url.isValid() && !url.scheme().isEmpty())
            import.addImportURL(url, session);
        else
            qmLog().error(QStringLiteral("Invalid URL provided"));
    } else if (type == QLatin1String("path")) {
        // The type is tested before the file, because a value that is not text may convert to an
        // empty or meaningless path. A relative path would be resolved against the running
        // program's working folder, not the caller's.
        if (!isText)
            qmLog().error(QStringLiteral("Invalid path provided"));
        else if (!QFileInfo::exists(value.toString()))
            qmLog().error(QStringLiteral("File does not exist at path: ") + value.toString());
        else
            import.addImportURL(QUrl::fromLocalFile(QFileInfo(value.toString()).absoluteFilePath()), session);
    } else if (type == QLatin1String("json")) {
        const QVariant parsed = isText ? qmJSONParse(value.toString().toUtf8()) : QVariant();
        const QVariantList records = jsonRecords(parsed);
        // An empty array is no error: the loop below does nothing and the session simply ends
        // without a document.
        if (records.isEmpty() && parsed.typeId() != QMetaType::QVariantList)
            qmLog().error(QStringLiteral("Invalid JSON provided"));
        // The queued operations must not keep the library alive. Each one locks the weak pointer
        // when it runs and does nothing if the library is gone or closing.
        const std::weak_ptr<ZEBelvoraLibrary> weak = library.weak_from_this();
        for (const QVariant &record : records) {
            // A wrong element is skipped, not the whole array: of [{...}, 7, {...}] the two
            // objects are still imported and the 7 is logged.
            if (record.typeId() != QMetaType::QVariantMap) {
                qmLog().warning(QStringLiteral("Unexpected JSON object to import ") + qmJSONText(record));
                continue;
            }
            if (const QString refused = refusedRecordId(record, library.moc()); !refused.isEmpty()) {
                qmLog().error(refused);
                continue;
            }
            DocumentJSONImportRequest request;
            request.record = record.toMap();
            request.sessionVia = session->via;
            request.importGroupDate = session->date;
            request.options.source = DocumentJSONSource::scripting;
            // The operation holds its own copy of the request, since the loop's variable is gone
            // by the time it runs. Only a record that gave a non-empty result raises the session's
            // count.
            auto op = QmBlockOperation::make([weak, request, session] {
                if (const auto lib = weak.lock(); lib && !lib->isClosingOrClosed())
                    if (!qmImportDocumentJSONRecord(*lib, request).isEmpty())
                        session->importCount.fetch_add(1);
            });
            op->setName(QStringLiteral("import.json"));
            import.importQueue().addOperation(op);
        }
    } else if (type == QLatin1String("mail") || type == QLatin1String("html")) {
        const bool mail = type == QLatin1String("mail");
        bool ok = false;
        const QByteArray bytes = bytesOf(value, &ok);
        if (ok)
            import.addImportData(
                bytes, mail ? qmMailMessageMimeType() : QStringLiteral("text/html"), session);
        else
            qmLog().error(mail ? QStringLiteral("Invalid data provided for com.apple.mail.email")
                               : QStringLiteral("Invalid data provided for public.html"));
    } else {
        qmLog().error(QStringLiteral("Unknown import source type: ") + type);
    }
    // Reached by every branch, also after a refused value, so each session gets its completion. It
    // has to stay last, as the completion waits only for what is in the queue at this moment.
    scheduleSessionCompletion(import, session);
}

namespace {

// Any program of the user's session may call Export: it writes an export file where it asks, but
// never through a link (the file, or any folder on its path: the bytes would land where the link
// leads), over an existing file unless asked to replace it, into a hidden file or folder (shell
// start-up files, keys, autostart entries) or into the open library. Empty when the path may be
// written; `path` is the cleaned path that was checked, the one to write.
QString refusedExportPath(QString &path, const QString &libraryPath, bool replace)
{
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("the file must be given by an absolute path");
    // Cleaned before the walk, so that ".." is resolved and not mistaken for a hidden name, and so
    // that the path checked is the path written: "/home/a/../b/out.json" becomes
    // "/home/b/out.json", and the loop looks at "/home", "/home/b" and "/home/b/out.json".
    path = QDir::cleanPath(path);
    QString walked;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += QLatin1Char('/') + part;
        // This has to come before the tests for existence. They follow links, so a link to a
        // missing file would look like a free name.
        if (QFileInfo(walked).isSymLink())
            return walked == path ? QStringLiteral("the file is a symbolic link")
                                  : QStringLiteral("the path goes through the symbolic link %1").arg(walked);
        if (part.startsWith(QLatin1Char('.')))
            return QStringLiteral("hidden files and folders are not written");
    }
    const QFileInfo target(path);
    // Folders, devices and the root itself end here, whatever "replace" says.
    if (target.exists() && !target.isFile())
        return QStringLiteral("the path is not a file");
    if (target.exists() && !replace)
        return QStringLiteral("the file %1 exists (replace it with \"replace\")").arg(path);
    // A missing folder is reported, not created.
    if (!QFileInfo(target.absolutePath()).isDir())
        return QStringLiteral("the folder %1 does not exist").arg(target.absolutePath());
    // The walk has shown that the target has no links in it, so the library's path is resolved the
    // same way before the two are compared. The added slash keeps a neighbour apart:
    // "/home/b/Books2" is not inside "/home/b/Books".
    const QString library = libraryPath.isEmpty() ? QString() : QFileInfo(libraryPath).canonicalFilePath();
    if (!library.isEmpty() && (path == library || path.startsWith(library + QLatin1Char('/'))))
        return QStringLiteral("the library's own folder is not written");
    return QString();
}

} // namespace

QmScriptingCommands::Answer QmScriptingCommands::exportAnswer(const std::optional<QVariantMap> &arguments)
{
    if (m_host.accessAllowed && !m_host.accessAllowed())
        return failed(kAccessOff);
    if (!arguments)
        return failed(QStringLiteral("No arguments provided"));
    qmLog().info(QStringLiteral("Export Script: ") + qmJSONText(*arguments));
    // For errors of the export itself: logged and marked with the prefix. Access, missing
    // arguments and a missing library answer through failed directly, without it.
    const auto fail = [](const QString &reason) {
        qmLog().error(QStringLiteral("Export error: ") + reason);
        return failed(QStringLiteral("Export error: ") + reason);
    };
    const QVariant entityValue = arguments->value(kValue);
    QString entity = entityValue.typeId() == QMetaType::QString ? entityValue.toString() : QString();
    if (entity.isEmpty())
        entity = DocumentSchema::kEntity;
    // The keys are the entities that may be exported, the values the word written as "type" in the
    // result. An entity missing here is refused even if the store knows it.
    static const QMap<QString, QString> types { { DocumentSchema::kEntity, QStringLiteral("documents") },
        { CategorySchema::kEntity, QStringLiteral("categories") },
        { ContactSchema::kEntity, QStringLiteral("contacts") },
        { TagSchema::kEntity, QStringLiteral("tags") } };
    if (!types.contains(entity))
        return fail(QStringLiteral("Unknown entity ") + entity);
    const QVariant dateTypeValue = arguments->value(QStringLiteral("dateType"));
    const QString dateType
        = dateTypeValue.typeId() == QMetaType::QString ? dateTypeValue.toString() : QStringLiteral("date");
    if (!documentDates().contains(dateType))
        return fail(QStringLiteral("Unknown date type ") + dateType);

    const auto library = m_host.library ? m_host.library() : nullptr;
    if (!library || !library->moc())
        return failed(qmLocalized(QStringLiteral("applescript.nolib")));

    // Stays empty for categories, contacts and tags, so their fetch has no condition and the
    // document filters in the arguments have no effect on them.
    std::optional<QmPredicate> predicate;
    if (entity == DocumentSchema::kEntity) {
        using Op = QmPredicate::Operator;
        QList<QmPredicate> parts { QmPredicate::comparison(QStringLiteral("deleted_"), Op::NotEqual, true),
            QmPredicate::comparison(QStringLiteral("archived"), Op::NotEqual, true) };
        if (flagArgument(*arguments, "paid"))
            parts.append(QmPredicate::comparison(QStringLiteral("paymentDate"), Op::NotEqual, QVariant()));
        if (flagArgument(*arguments, "confirmed"))
            parts.append(QmPredicate::comparison(QStringLiteral("confirmed"), Op::Equal, true));
        if (flagArgument(*arguments, "mark"))
            parts.append(QmPredicate::comparison(QStringLiteral("star"), Op::Equal, true));
        // A bound that is missing or cannot be read adds no condition, which leaves the export
        // open on that side. Both bounds apply to the attribute chosen by dateType.
        if (const QDateTime to = dateArgument(arguments->value(QStringLiteral("to"))); to.isValid())
            parts.append(QmPredicate::comparison(dateType, Op::LessOrEqual, to));
        if (const QDateTime from = dateArgument(arguments->value(QStringLiteral("from"))); from.isValid())
            parts.append(QmPredicate::comparison(dateType, Op::GreaterOrEqual, from));
        predicate = QmPredicate::andPredicate(parts);
    }
    QVariantList items;
    for (BaseSchema *record : qmFetchRecords(library->moc(), entity, predicate)) {
        if (auto *doc = dynamic_cast<DocumentSchema *>(record))
            items.append(qmDocumentJSONRecord(*doc, library.get()));
        else
            items.append(qmRelationJSONObject(*record));
    }
    qmLog().debug(QStringLiteral("Result %1").arg(items.size()));
    const QVariantMap result { { QStringLiteral("type"), types.value(entity) },
        { QStringLiteral("items"), items } };
    QByteArray bytes;
    // The type is tested as well because toString would also turn a byte array into matching text.
    // Any other format, a misspelt one included, gives JSON.
    if (arguments->value(QStringLiteral("format")).toString() == QLatin1String("plist")
        && arguments->value(QStringLiteral("format")).typeId() == QMetaType::QString) {
        QString error;
        // No result means that a value cannot be held by a property list. The export stops here,
        // before any file is touched.
        const auto xml = qmPropertyListXML(result, &error);
        if (!xml)
            return fail(error);
        bytes = *xml;
    } else {
        bytes = qmJSONPrettyString(result, false);
    }
    const QVariant file = arguments->value(QStringLiteral("file"));
    if (file.typeId() == QMetaType::QString) {
        QString path = file.toString();
        // The path is passed by reference and comes back cleaned; the write below must use that
        // one, not the caller's text.
        if (const QString refused
            = refusedExportPath(path, library->fileURL().toLocalFile(), flagArgument(*arguments, "replace"));
            !refused.isEmpty())
            return fail(refused);
        // The write reports failure by an exception. It is turned into an answer here, since it
        // must not leave through the bus slot and Qt's event loop.
        try {
            qmWriteFileAtomic(path, bytes);
        } catch (const std::exception &e) {
            const auto *qe = dynamic_cast<const QmError *>(&e);
            return fail(qe ? qe->message() : QString::fromUtf8(e.what()));
        }
    }
    // The whole text is returned even when it was also written to a file.
    return { QString::fromUtf8(bytes), QString() };
}

// --- the bus ---------------------------------------------------------------------------------------

QmScriptingAdaptor::QmScriptingAdaptor(QObject *busObject, QmScriptingCommands &commands)
    : QDBusAbstractAdaptor(busObject)
    , m_commands(commands)
{
}

namespace
{
QVariantMap importArguments(const QDBusVariant &value, const QString &type)
{
    QVariant v = value.variant();
    if (v.userType() == qMetaTypeId<QDBusArgument>())
        v = QVariant(); // a structure is no importable value
    // The key is present even when the value was dropped, so importAnswer does not report a
    // missing value but one that does not fit its type. An empty type is left out, which selects
    // the default.
    QVariantMap arguments { { kValue, v } };
    if (!type.isEmpty())
        arguments.insert(QStringLiteral("type"), type);
    return arguments;
}

QVariantMap exportArguments(const QString &entity, const QVariantMap &arguments)
{
    // The separate entity parameter wins over an entry of the same key in the map; when it is
    // empty, the map's own entry stays.
    QVariantMap all = arguments;
    if (!entity.isEmpty())
        all.insert(kValue, entity);
    return all;
}

bool answerChecked(const QmScriptingCommands::Answer &answer, QString &out)
{
    // The checked calls have one text to give back, so an error takes the place of the usual text.
    // A queued import therefore gives true with an empty answer.
    out = answer.error.isEmpty() ? answer.text : answer.error;
    return answer.error.isEmpty();
}
} // namespace

QString QmScriptingAdaptor::Import(const QDBusVariant &value, const QString &type)
{
    // Gives only the text. A value that does not fit its type cannot be told from success here,
    // because the argument map comes back either way; ImportChecked tells them apart.
    return m_commands.importCommand(importArguments(value, type));
}

QString QmScriptingAdaptor::Export(const QString &entity, const QVariantMap &arguments)
{
    return m_commands.exportCommand(exportArguments(entity, arguments));
}

bool QmScriptingAdaptor::ImportChecked(const QDBusVariant &value, const QString &type, QString &answer)
{
    return answerChecked(m_commands.importAnswer(importArguments(value, type)), answer);
}

bool QmScriptingAdaptor::ExportChecked(const QString &entity, const QVariantMap &arguments, QString &answer)
{
    return answerChecked(m_commands.exportAnswer(exportArguments(entity, arguments)), answer);
}

void qmInstallScripting(QObject *busObject, QmScriptingCommands::Host host)
{
    // Both objects are children of the bus object and go away with it; the adaptor holds only a
    // reference to the commands.
    auto *commands = new QmScriptingCommands(std::move(host), busObject);
    new QmScriptingAdaptor(busObject, *commands);
    ZELibraryModuleFactories factories = qmLibraryModuleFactories();
    // An earlier hook is kept and called first, so installing scripting does not switch off what
    // others do when a library has made its modules.
    auto previous = factories.processPendingImports;
    // The factories are global and can outlive the bus object. The guarded pointer turns the hook
    // into a no-op once the commands are deleted.
    QPointer<QmScriptingCommands> guard(commands);
    factories.processPendingImports = [previous, guard](ZEBelvoraLibrary &library, ZEImportModule &module) {
        if (previous)
            previous(library, module);
        if (auto *import = dynamic_cast<ZEImport *>(&module); guard && import)
            guard->processPendingImports(library, *import);
    };
    qmSetLibraryModuleFactories(std::move(factories));
}
