#pragma once

#include "foundation/QmDefaults.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ZEBelvoraLibrary;
class ZEImport;

// The scripting commands of the running program: import something into the open library, or
// export the records of the open library as JSON or an XML property list. They are served on the
// session bus (QmScriptingAdaptor) and answer with text, never with a bus error; no call waits for
// the user.
//
// Any program of the session can reach the bus, and an export hands out a decrypted library, so
// both commands answer "Scripting access is off" unless the user default "AllowScriptingAccess" is
// set (off by default).
//
// Import: arguments "" (the value: text or bytes) and "type" ("url" when absent or not text; also
// "path", "json", "mail", "html"; exact case). With an open library it makes a session (via
// "applescript", the user notified at its end), starts the import and queues the session's
// completion after everything queued before it, other sessions' completions aside; the answer is
// the argument map as compact JSON. Without one the request waits (in order of arrival) until a
// library has made its import module, the default library is asked to open, and the answer is
// empty. Answers "No arguments provided" / "No value provided" for missing arguments. A value that
// does not fit its type is logged and imports nothing; so is a "json" record whose "id" is neither a
// record uid nor the uid of one of the library's documents. Records of a "json" import may read any
// file they name (the caller is trusted once access is on).
//
// Export: arguments "" (entity: "DocumentSchema" (default), "CategorySchema", "ContactSchema",
// "TagSchema"), "format" ("plist" exactly, else JSON), "file" (also written there, atomically, by an
// absolute path without links, hidden names or the library on it; an existing file only with
// "replace" true),
// the document filters "paid", "confirmed", "mark" (true only), "dateType" (a document date:
// date, paymentDate, dueDate, dateCreated, dateUpdated, importGroupDate, exchangeRateDate;
// default "date") with "from" and "to" (dates or ISO 8601 texts, both inclusive). Documents that
// are deleted or archived are left out; the other entities give every record. The answer is the
// text of {"type": "documents"|"categories"|"contacts"|"tags", "items": [...]}: pretty JSON or an
// XML property list; "Export error: <reason>" for an unknown entity or date type, a value a
// property list cannot hold, or a file that cannot be written.
//
// Thread: GUI thread.
class QmScriptingCommands : public QObject
{
    Q_OBJECT
public:
    struct Host {
        // The open library that has its import module, or null.
        std::function<std::shared_ptr<ZEBelvoraLibrary>()> library;
        // Asks for the default library to open (returns at once).
        std::function<void()> openDefaultLibrary;
        // Whether scripting is allowed now.
        std::function<bool()> accessAllowed;
    };
    explicit QmScriptingCommands(Host host, QObject *parent = nullptr);
    ~QmScriptingCommands() override;

    // A command's answer and, when it did not do what it was asked, why not: access off, missing
    // arguments, a value that does not fit its type (the import answers its usual text and
    // imports nothing), no library for an export, an export error. Empty `error`: done (or, for an
    // import without a library, queued).
    struct Answer {
        QString text;
        QString error;
    };
    Answer importAnswer(const std::optional<QVariantMap> &arguments);
    Answer exportAnswer(const std::optional<QVariantMap> &arguments);
    QString importCommand(const std::optional<QVariantMap> &arguments) { return importAnswer(arguments).text; }
    QString exportCommand(const std::optional<QVariantMap> &arguments) { return exportAnswer(arguments).text; }

    // Runs the requests that waited for a library, in order, each in a session of its own.
    void processPendingImports(ZEBelvoraLibrary &library, ZEImport &import);
    int pendingCount() const { return int(m_pending.size()); }

    // The default's name (switched in the application settings) and the refusal.
    static inline const QString kAccessDefault = QmDefaultsKey::AllowScriptingAccess;
    static inline const QString kAccessOff = QStringLiteral("Scripting access is off");

private:
    void runImport(const QVariantMap &arguments, ZEBelvoraLibrary &library, ZEImport &import);

    Host m_host;
    QVariantList m_pending;
};

// Serves the commands on the program's bus object as app.belvora.Belvora.Scripting
// (Import(v value, s type) -> s; Export(s entity, a{sv} arguments) -> s) and runs waiting imports
// when a library has made its modules. Made once at start-up.
void qmInstallScripting(QObject *busObject, QmScriptingCommands::Host host);
