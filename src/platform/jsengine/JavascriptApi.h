#pragma once

// Runs one of our bundled JavaScript programs (resource ":/scripts/<name>.bin", gzip) in a QJSEngine of
// its own and lets native code call the global functions it defines.
//
// Each object owns one box: a thread "belvora.js.<name>" with an event loop (Promise jobs and timers run
// there) and a QJSEngine made on that thread. Every piece of script of one object runs on that thread.
//
//   JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"));
//   auto result = api.callBlockingReturningObject(QStringLiteral("hostAsyncParseZugferdPdfBin"), {data});
//
// A synchronous entry is called with the given arguments and returns an object. An asynchronous entry is
// called as (resolve, reject, argument 1, ...) and settles once through resolve or reject; a promise it
// returns that rejects (an async function that throws) also ends the call as an error.
//
// Every wait is bounded: 10 s, or 2 s for a synchronous call on the GUI thread. On a call's time-out the
// engine is interrupted, its thread ended, and a new box is made, so the next call works again. The
// script's evaluation is never interrupted by its wait: past the bound the constructor returns and calls
// queue behind the evaluation. Nothing here throws.
//
// Evaluating a large bundle costs far more than a call (hundreds of milliseconds for the e-invoice
// script). A caller whose script keeps no state between calls passes Reuse::warm: its box then goes back
// to a small idle pool when the object ends, and the next object of the same script takes it instead of
// evaluating the script again. Only a box that evaluated its script, was never interrupted and has no call
// or timer left is kept; idle boxes end after a minute, and all of them when the application ends.

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct JavascriptError {
    enum Kind { error, reject };
    Kind kind = error;
    QString message;

    // "error(\"message\")" / "reject(\"message\")", used in log texts.
    QString description() const;
};

// What an asynchronous call ended with: the resolved value, or an error.
struct JavascriptOutcome {
    std::optional<JavascriptError> error;
    QVariant value; // the resolved value converted (objects to QVariantMap, arrays to QVariantList)
    bool valueIsNullish = false; // resolve() got undefined or null
};

// A byte buffer handed to a script as a data object (see DataRegistry). Put into an argument list as
// QVariant::fromValue(JavascriptData{...}), as DataRegistry::makeScriptDataObject() does.
struct JavascriptData {
    QString identifier;
    qint64 size = 0;
};
Q_DECLARE_METATYPE(JavascriptData)

class JavascriptApi
{
public:
    static constexpr int kTimeoutMs = 10000;
    static constexpr int kGuiThreadTimeoutMs = 2000;
    // Warm boxes kept per script: as many as the import queue has operations doing their work at once.
    static constexpr int kIdleBoxesPerScript = 8;

    using Completion = std::function<void(const JavascriptOutcome &)>;
    enum class Reuse { fresh, warm };

    // Makes the box and evaluates the script (blocks until done or the wait's bound), or takes an idle warm box.
    explicit JavascriptApi(QString initName, QString initClearName = QString(), Reuse reuse = Reuse::fresh);
    virtual ~JavascriptApi();
    JavascriptApi(const JavascriptApi &) = delete;
    JavascriptApi &operator=(const JavascriptApi &) = delete;

    const QString &initName() const { return m_initName; }
    const QString &initClearName() const { return m_initClearName; }

    // A synchronous script function returning an object; anything else gives nothing.
    std::optional<QVariantMap> call(const QString &methodName, const QVariantList &arguments);
    // An asynchronous script function, waited for at most 10 s; refused on the GUI thread.
    std::optional<QVariantMap> callBlockingReturningObject(const QString &methodName, const QVariantList &arguments);
    // Starts an asynchronous script function and returns at once. The completion runs at most once, on the
    // script thread (never when the script neither resolves nor rejects, or when the box is replaced first).
    void callAsyncWithCompletionHandler(const QString &methodName, const QVariantList &arguments, Completion completion);
    // Interrupts the current engine, ends its thread and makes a new box.
    void reinitialize();

    // The text of a bundled script, read and decompressed once per process and name.
    static std::optional<QString> getScript(const QString &name);
    // gunzip (or zlib) of `data`; nothing when it is not a complete stream or would exceed `limit` bytes.
    static std::optional<QByteArray> inflate(const QByteArray &data, qsizetype limit = -1);

    // How many boxes' threads are running right now (for tests and diagnostics).
    static int liveThreadCount();
    // How many warm boxes wait in the idle pool; ends them all.
    static int idleBoxCount();
    static void endIdleBoxes();

    class CallBox;

private:
    std::shared_ptr<CallBox> makeBox();
    std::shared_ptr<CallBox> box() const;
    void replaceBox(const std::shared_ptr<CallBox> &expected);
    int timeoutForCaller() const;
    QString poolKey() const;

    QString m_initName;
    QString m_initClearName;
    Reuse m_reuse = Reuse::fresh;
    mutable std::mutex m_boxLock;
    std::shared_ptr<CallBox> m_box;
};
