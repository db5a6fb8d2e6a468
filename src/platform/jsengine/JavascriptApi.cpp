/*
 * Runs script bundles on threads of their own, each with a private engine, host and event loop. A
 * JavascriptApi holds one CallBox, which owns such a thread; calls are posted to it as closures,
 * run there one after another, and hand their result back through a waiter or a completion. A
 * blocking call that runs out of time interrupts the box and puts a fresh one in its place, so the
 * script's state starts anew. Warm objects leave their idle box to a process-wide pool, and the
 * next one with the same names takes it over.
 */
#include "platform/jsengine/JavascriptApi.h"

#include "foundation/QmLogger.h"
#include "platform/jsengine/JavascriptHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QMutex>
#include <QSemaphore>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include <zlib.h>

namespace {

// Counts threads inside BoxThread::run, including those a CallBox left behind because they did not
// end in time.
std::atomic<int> g_liveThreads{0};

// Evaluated before the script: gives it nativeLogInfo, setTimeout and clearTimeout, and returns the helpers
// the native side uses. The host object itself is reachable only through these closures.
const char *const kPrelude = R"JS(
(function (host) {
  // This engine has no globalThis; a sloppy-mode function's this is the global object.
  var g = (function () { return this; })();
  if (typeof g.globalThis === 'undefined') g.globalThis = g;
  g.nativeLogInfo = function (level, source, message) { host.logInfo(level, source, message); };
  g.setTimeout = function (fn, ms) {
    var rest = Array.prototype.slice.call(arguments, 2);
    return host.scheduleTimeout(function () { fn.apply(undefined, rest); }, Number(ms) || 0);
  };
  g.clearTimeout = function (id) { host.cancelTimeout(Number(id) || 0); };
  // Decoding in script costs about a microsecond a byte. Both give undefined for malformed input.
  g.nativeDecodeUtf8 = function (bytes) {
    return host.decodeUtf8(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  };
  g.nativeInflate = function (bytes, limit) {
    var buffer = host.inflate(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), Number(limit));
    return buffer === undefined ? undefined : new Uint8Array(buffer);
  };
  g.nativeDecodeBase64 = function (text) {
    var buffer = host.decodeBase64(String(text));
    return buffer === undefined ? undefined : new Uint8Array(buffer);
  };
  g.nativeXmlTree = function (bytes, depth, elements) {
    return host.xmlTree(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), Number(depth), Number(elements));
  };
  // The embedded files of a PDF data object, read through the PDF engine (see JavascriptHost).
  g.nativeEmbeddedFiles = function (data, names, limit) {
    var found = host.embeddedFiles(String(data && data.id), names, Number(limit));
    var files = found.files || [];
    for (var i = 0; i < files.length; i++)
      if (files[i].data !== undefined) files[i].data = new Uint8Array(files[i].data);
    return found;
  };
  g.nativeFontData = function (name) {
    var buffer = host.fontData(String(name));
    return buffer === undefined ? undefined : new Uint8Array(buffer);
  };
  return {
    callbacks: function (id) {
      return [function (value) { host.settle(id, true, value); },
              function (value) { host.settle(id, false, value); }];
    },
    watch: function (id, value) {
      if (value !== null && typeof value === 'object' && typeof value.then === 'function')
        value.then(undefined, function (error) { host.fail(id, error); });
    },
    data: function (id, size) {
      return {
        id: id,
        size: size,
        getChunk: function (offset, length) { return host.chunk(id, offset, length); },
        cleanup: function () { host.cleanup(id); }
      };
    }
  };
})
)JS";

// The engine's compiler warns about every hoisted function of a bundle (hundreds of lines per script
// object, straight into the log file); those warnings say nothing about our code. Other categories keep
// whatever filter was installed before.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

void quietCompilerFilter(QLoggingCategory *category)
{
    // The earlier filter decides first; this one then only takes the warnings of a single category
    // away.
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0)
        category->setEnabled(QtWarningMsg, false);
}

void installQuietCompiler()
{
    // Installed once per process: a second installation would return quietCompilerFilter itself as
    // the previous filter, and it would then call itself without end.
    static std::once_flag once;
    std::call_once(once, [] { g_previousFilter = QLoggingCategory::installFilter(quietCompilerFilter); });
}

bool isPlainObject(const QJSValue &value)
{
    // Arrays, functions and errors are objects to QJSValue too, so each is ruled out by name.
    return value.isObject() && !value.isArray() && !value.isCallable() && !value.isError();
}

} // namespace

QString JavascriptError::description() const
{
    return QStringLiteral("%1(\"%2\")").arg(kind == reject ? QStringLiteral("reject") : QStringLiteral("error"), message);
}

// What a box's thread owns; made and destroyed on that thread.
struct BoxState {
    // Engine and host live on the stack of BoxThread::run, so these pointers hold only while its
    // event loop runs.
    QJSEngine *engine = nullptr;
    JavascriptHost *host = nullptr;
    QJSValue helpers;

    // Converts an argument for the script, on the box's thread. Maps and lists are walked element
    // by element, so a JavascriptData nested inside them also becomes a data object with getChunk
    // and cleanup.
    QJSValue toScript(const QVariant &value)
    {
        if (value.metaType() == QMetaType::fromType<JavascriptData>()) {
            const auto data = value.value<JavascriptData>();
            return helpers.property(QStringLiteral("data")).call({data.identifier, double(data.size)});
        }
        if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
            QJSValue object = engine->newObject();
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                object.setProperty(it.key(), toScript(it.value()));
            return object;
        }
        if (value.metaType() == QMetaType::fromType<QVariantList>()) {
            const QVariantList list = value.toList();
            QJSValue array = engine->newArray(uint(list.size()));
            for (int i = 0; i < list.size(); ++i)
                array.setProperty(quint32(i), toScript(list.at(i)));
            return array;
        }
        if (value.metaType() == QMetaType::fromType<QStringList>()) {
            return toScript(QVariant(QVariantList(value.toStringList().cbegin(), value.toStringList().cend())));
        }
        // An invalid QVariant becomes undefined, a valid one that is null becomes null.
        if (!value.isValid() || value.isNull())
            return QJSValue(value.isValid() ? QJSValue::NullValue : QJSValue::UndefinedValue);
        return engine->toScriptValue(value);
    }
};

// The thread of one box: an event loop with the engine, host and prelude on its stack.
class BoxThread : public QThread
{
public:
    BoxThread(QString initName, QString clearName)
        : m_initName(std::move(initName))
        , m_clearName(std::move(clearName))
    {
        setObjectName(QStringLiteral("belvora.js.") + m_initName);
    }

    // Runs `work` on the thread; false when the thread no longer takes work.
    bool post(std::function<void(BoxState &)> work)
    {
        // Held until the work is queued, so run() cannot withdraw the anchor between the check and
        // the posting.
        QMutexLocker locker(&m_lock);
        if (!m_anchor)
            return false;
        BoxState *state = m_state;
        // The bare state pointer is enough: the call is delivered through the anchor, which is
        // destroyed before the state, and Qt drops calls still queued for a destroyed receiver.
        QMetaObject::invokeMethod(m_anchor, [state, work = std::move(work)]() { work(*state); }, Qt::QueuedConnection);
        return true;
    }

    void interrupt()
    {
        QMutexLocker locker(&m_lock);
        // The flag stays set for good. It lets run() catch up on an interrupt that came before the
        // engine was published, and it keeps the box out of the pool later.
        m_interrupted = true;
        if (m_state && m_state->engine)
            m_state->engine->setInterrupted(true);
    }

    // Takes the single permit run() gives, so a second wait on the same thread would run into its
    // time-out.
    bool waitUntilReady(int ms) { return m_ready.tryAcquire(1, ms); }

    bool wasInterrupted()
    {
        QMutexLocker locker(&m_lock);
        return m_interrupted;
    }

protected:
    // The order of the locals matters: anchor, state and host are destroyed before the engine they
    // depend on, as they are declared after it.
    void run() override
    {
        ++g_liveThreads;
        {
            QJSEngine engine;
            engine.installExtensions(QJSEngine::ConsoleExtension);
            JavascriptHost host(engine, m_initName, m_clearName);
            // The host is a stack object; without this the script engine's garbage collector would
            // own the wrapped object and could delete it.
            QJSEngine::setObjectOwnership(&host, QJSEngine::CppOwnership);
            BoxState state;
            state.engine = &engine;
            state.host = &host;
            // The prelude evaluates to a function, which is called at once with the wrapped host;
            // the object it returns holds callbacks, watch and data.
            state.helpers = engine.evaluate(QString::fromUtf8(kPrelude)).call({engine.newQObject(&host)});
            if (state.helpers.isError() || !state.helpers.isObject())
                qmLog().error(QStringLiteral("#js Script prelude failed: ") + state.helpers.toString());
            QObject anchor;
            {
                QMutexLocker locker(&m_lock);
                m_state = &state;
                m_anchor = &anchor;
                // An interrupt that came while the engine was being built found no state to act
                // on, so it is applied now.
                if (m_interrupted)
                    engine.setInterrupted(true);
            }
            // Released only after the anchor is published, so whoever waited for it can post at
            // once.
            m_ready.release();
            exec();
            {
                // From here on post() refuses work and interrupt() leaves the engine alone, which
                // is about to be destroyed.
                QMutexLocker locker(&m_lock);
                m_anchor = nullptr;
                m_state = nullptr;
            }
            // Lets go of the script value while its engine still exists.
            state.helpers = QJSValue();
        }
        // Outside the inner block, so the count falls only after the engine is gone.
        --g_liveThreads;
    }

private:
    QString m_initName;
    QString m_clearName;
    // Guards the anchor, the state pointer and the interrupted flag, which other threads read and
    // set.
    QMutex m_lock;
    QObject *m_anchor = nullptr;
    BoxState *m_state = nullptr;
    bool m_interrupted = false;
    QSemaphore m_ready;
};

// Shared by the JavascriptApi that made it, by calls in progress and by the pool. Whoever drops
// the last reference runs the destructor and may wait up to kTimeoutMs for the thread.
class JavascriptApi::CallBox
{
public:
    CallBox(const QString &initName, const QString &clearName)
        : thread(new BoxThread(initName, clearName))
    {
        thread->start();
        // post() refuses work until the thread has published its anchor, so the first evaluation
        // would be lost without this wait.
        thread->waitUntilReady(kTimeoutMs);
    }

    // Interrupts whatever script still runs and ends the thread; a thread that does not end in time is
    // left behind (it owns everything it touches, so it can finish on its own later).
    ~CallBox()
    {
        // Both steps are needed: quit() takes effect only when control is back in the event loop,
        // and the interrupt gets a running script to return there.
        thread->interrupt();
        thread->quit();
        // Destroying a QThread that still runs aborts the program, so the object is released and
        // leaked instead.
        if (!thread->wait(kTimeoutMs)) {
            qmLog().warning(QStringLiteral("#js Script thread %1 did not end; left behind").arg(thread->objectName()));
            (void)thread.release();
        }
    }

    std::unique_ptr<BoxThread> thread;
    bool evaluated = false; // the script's top level ran to its end
};

namespace {

// Posts `work` and waits for it at most `timeoutMs`; nothing on a time-out (`timedOut` set) or when the
// thread no longer takes work.
template <typename T>
std::optional<T> runBlocking(BoxThread &thread, int timeoutMs, std::function<T(BoxState &)> work, bool &timedOut)
{
    struct Waiter {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false;
        std::optional<T> result;
    };
    // Shared with the queued work, which may finish long after the caller timed out and left; a
    // waiter on the caller's stack would be gone by then.
    auto waiter = std::make_shared<Waiter>();
    timedOut = false;
    const bool posted = thread.post([waiter, work = std::move(work)](BoxState &state) {
        // Runs before the lock is taken: wait_for needs that lock back to return, so holding it
        // during the work would defeat the time-out.
        T value = work(state);
        std::lock_guard guard(waiter->lock);
        waiter->result = std::move(value);
        waiter->done = true;
        waiter->signal.notify_all();
    });
    // Refused work leaves timedOut false, which is how callers tell it from a script that is still
    // running.
    if (!posted)
        return std::nullopt;
    std::unique_lock locker(waiter->lock);
    // The predicate also covers work that finished before the wait began. Time spent queued behind
    // earlier work counts against the time-out.
    if (!waiter->signal.wait_for(locker, std::chrono::milliseconds(timeoutMs), [&] { return waiter->done; })) {
        timedOut = true;
        return std::nullopt;
    }
    return std::move(waiter->result);
}

bool onGuiThread()
{
    // Without an application object no thread counts as the GUI thread.
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Warm boxes waiting for the next object of their script. Boxes are ended (their threads joined) outside
// the lock.
struct IdleBox {
    QString key;
    std::shared_ptr<JavascriptApi::CallBox> box;
    std::chrono::steady_clock::time_point since;
};
// Checked only when a box is taken or put back; no timer runs, so an idle box can outlive this
// until the next such moment.
constexpr auto kIdleLifetime = std::chrono::seconds(60);
std::mutex g_poolLock;
// Never destroyed: at exit without an application object its threads simply end with the process.
std::vector<IdleBox> &g_pool = *new std::vector<IdleBox>;
// The application object whose shutdown routine is already registered; a later application object
// in the same process needs a registration of its own.
QCoreApplication *g_poolCleanupFor = nullptr;

// Takes the expired boxes out of the pool; the caller ends them after unlocking.
std::vector<IdleBox> takeExpiredLocked(std::chrono::steady_clock::time_point now)
{
    std::vector<IdleBox> expired;
    for (auto it = g_pool.begin(); it != g_pool.end();) {
        if (now - it->since >= kIdleLifetime) {
            expired.push_back(std::move(*it));
            // erase() gives the element after the removed one, so the iterator is advanced only in
            // the other branch.
            it = g_pool.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

std::shared_ptr<JavascriptApi::CallBox> takeIdleBox(const QString &key)
{
    std::shared_ptr<JavascriptApi::CallBox> taken;
    // Declared outside the locked block, so these boxes end when the function returns, with the
    // lock already free.
    std::vector<IdleBox> expired;
    {
        std::lock_guard guard(g_poolLock);
        expired = takeExpiredLocked(std::chrono::steady_clock::now());
        // The most recently used box: the one most likely still in the caches.
        for (auto it = g_pool.rbegin(); it != g_pool.rend(); ++it) {
            if (it->key == key) {
                taken = std::move(it->box);
                // A reverse iterator's base() lies one element further on. With three entries and
                // a match on the last, it.base() is the end, while next(it).base() is index 2, the
                // match itself.
                g_pool.erase(std::next(it).base());
                break;
            }
        }
    }
    return taken;
}

void putIdleBox(const QString &key, std::shared_ptr<JavascriptApi::CallBox> box)
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return; // nothing would end a pooled thread before the process does
    // Collects expired and surplus boxes and ends them at return, after the lock is released.
    std::vector<IdleBox> ended;
    {
        std::lock_guard guard(g_poolLock);
        const auto now = std::chrono::steady_clock::now();
        ended = takeExpiredLocked(now);
        if (g_poolCleanupFor != app) {
            g_poolCleanupFor = app;
            // Ends the pooled threads while the application object is being destroyed, so none is
            // still running scripts after it.
            qAddPostRoutine(&JavascriptApi::endIdleBoxes);
        }
        // Appending keeps the pool ordered from oldest to newest, which the backward search in
        // takeIdleBox and the forward search for the oldest below rely on.
        g_pool.push_back(IdleBox{key, std::move(box), now});
        // Beyond the cap, the oldest box of this script ends.
        auto sameScript = [&key](const IdleBox &idle) { return idle.key == key; };
        while (size_t(std::count_if(g_pool.begin(), g_pool.end(), sameScript)) > size_t(JavascriptApi::kIdleBoxesPerScript)) {
            auto oldest = std::find_if(g_pool.begin(), g_pool.end(), sameScript);
            ended.push_back(std::move(*oldest));
            g_pool.erase(oldest);
        }
    }
}

} // namespace

JavascriptApi::JavascriptApi(QString initName, QString initClearName, Reuse reuse)
    : m_initName(std::move(initName))
    , m_initClearName(std::move(initClearName))
    , m_reuse(reuse)
{
    // Comes before the first engine compiles anything, or the first bundle's warnings would still
    // reach the log.
    installQuietCompiler();
    if (m_reuse == Reuse::warm)
        m_box = takeIdleBox(poolKey());
    if (!m_box)
        m_box = makeBox();
}

JavascriptApi::~JavascriptApi()
{
    // Without reuse the box goes with the member, and its thread ends unless a call still holds
    // it.
    if (m_reuse != Reuse::warm)
        return;
    std::shared_ptr<CallBox> box;
    {
        std::lock_guard guard(m_boxLock);
        box = std::move(m_box);
    }
    // A box still used by a running call, or one that was ever interrupted, is not handed on.
    if (!box || !box->evaluated || box.use_count() != 1 || box->thread->wasInterrupted())
        return;
    bool timedOut = false;
    // The host may be asked only on its own thread. The question queues behind work already
    // posted; if no answer comes in time the box is ended instead of pooled.
    const auto idle = runBlocking<bool>(
        *box->thread, kGuiThreadTimeoutMs, [](BoxState &state) { return state.host->isIdle(); }, timedOut);
    if (idle && *idle)
        putIdleBox(poolKey(), std::move(box));
}

QString JavascriptApi::poolKey() const
{
    // The separator keeps pairs apart that would otherwise join to the same text: "ab" with "c"
    // and "a" with "bc" give different keys.
    return m_initName + QLatin1Char('\n') + m_initClearName;
}

int JavascriptApi::idleBoxCount()
{
    std::lock_guard guard(g_poolLock);
    return int(g_pool.size());
}

void JavascriptApi::endIdleBoxes()
{
    std::vector<IdleBox> ended;
    {
        std::lock_guard guard(g_poolLock);
        // Swapping empties the pool under the lock; the threads are joined one after another when
        // the local list goes out of scope.
        ended.swap(g_pool);
    }
}

int JavascriptApi::liveThreadCount()
{
    return g_liveThreads.load();
}

std::shared_ptr<JavascriptApi::CallBox> JavascriptApi::box() const
{
    // Hands out a reference of its own, so a box replaced during a call lives until that call lets
    // go of it.
    std::lock_guard guard(m_boxLock);
    return m_box;
}

int JavascriptApi::timeoutForCaller() const
{
    return onGuiThread() ? kGuiThreadTimeoutMs : kTimeoutMs;
}

// Starts a thread and evaluates the bundle there. A box is returned even when the script is
// missing or throws; calls on it then find no function and give nothing.
std::shared_ptr<JavascriptApi::CallBox> JavascriptApi::makeBox()
{
    auto box = std::make_shared<CallBox>(m_initName, m_initClearName);
    // Copied for the closure, which may still run after a time-out, when this object could be
    // gone.
    const QString name = m_initName;
    bool timedOut = false;
    const auto evaluated = runBlocking<bool>(
        *box->thread, timeoutForCaller(),
        [name](BoxState &state) {
            if (qmDebugMode())
                qmLog().debug(QStringLiteral("#js No script inspector on this platform for ") + name);
            const auto text = getScript(name);
            if (!text) {
                qmLog().error(QStringLiteral("#js No script found for ") + name);
                return false;
            }
            const QJSValue result = state.engine->evaluate(*text, QStringLiteral("%1.js").arg(name));
            if (result.isError()) {
                const QString message = JavascriptHost::stringForm(result, QStringLiteral("unknown error"));
                qmLog().warning(QStringLiteral("#js runtime exception: ") + message);
                qmLog().error(QStringLiteral("#js Failed to evaluate JavaScript for %1: %2").arg(name, message));
                return false;
            }
            qmLog().debug(QStringLiteral("#js Successfully initialized JavaScript context for ") + name);
            return true;
        },
        timedOut);
    if (timedOut) {
        // Our scripts' top levels end; on a busy machine they only take longer. Interrupting one left a
        // context without its functions, every later call failing. Calls queue behind it instead, and
        // a call's own time-out still replaces a context that never ends.
        qmLog().warning(QStringLiteral("#js Evaluating JavaScript for %1 takes longer than %2 ms; calls wait for it")
                            .arg(name)
                            .arg(timeoutForCaller()));
    }
    // Stays false after a time-out even if the script completes later, so such a box serves its
    // owner but is never pooled.
    box->evaluated = evaluated.value_or(false);
    return box;
}

void JavascriptApi::replaceBox(const std::shared_ptr<CallBox> &expected)
{
    // Built before the lock is taken, because evaluating a bundle can take long and box() needs
    // the same lock.
    auto fresh = makeBox();
    std::shared_ptr<CallBox> old;
    {
        std::lock_guard guard(m_boxLock);
        // When two callers time out on box 1, the first installs box 2; the second finds box 2
        // here and drops the box it made. A null `expected` replaces whatever is there.
        if (expected && m_box != expected)
            return; // another caller replaced it already
        old = std::exchange(m_box, std::move(fresh));
    }
    // The old box ends here (its thread is interrupted and joined) unless a running call still holds it.
    if (old)
        old->thread->interrupt();
}

void JavascriptApi::reinitialize()
{
    qmLog().warning(QStringLiteral("#js Reinitializing JavaScript context after timeout"));
    replaceBox(nullptr);
}

std::optional<QVariantMap> JavascriptApi::call(const QString &methodName, const QVariantList &arguments)
{
    // Keeps the box alive for the whole call and records which one to replace after a time-out.
    auto current = box();
    const int timeout = timeoutForCaller();
    bool timedOut = false;
    // The result is optional twice: the outer level is empty when the work was refused or timed
    // out, the inner one when the script gave no usable object.
    auto result = runBlocking<std::optional<QVariantMap>>(
        *current->thread, timeout,
        [methodName, arguments](BoxState &state) -> std::optional<QVariantMap> {
            const QJSValue function = state.engine->globalObject().property(methodName);
            if (!function.isCallable()) {
                qmLog().warning(QStringLiteral("#js Method with name %1 not found").arg(methodName));
                return std::nullopt;
            }
            // Script values belong to the engine, so the arguments are converted here on its
            // thread and not by the caller.
            QJSValueList values;
            for (const QVariant &argument : arguments)
                values.append(state.toScript(argument));
            const QJSValue returned = function.call(values);
            if (returned.isError()) {
                const QString text = JavascriptHost::stringForm(returned, QStringLiteral("unknown error"));
                qmLog().warning(QStringLiteral("#js runtime exception: ") + text);
                qmLog().warning(QStringLiteral("#js Error calling method %1: %2").arg(methodName, text));
                return std::nullopt;
            }
            if (returned.isUndefined() || returned.isNull()) {
                qmLog().warning(QStringLiteral("#js Method with name %1 did not return a result").arg(methodName));
                return std::nullopt;
            }
            // A number, a text or an array gives no result, and without a message.
            if (!isPlainObject(returned))
                return std::nullopt;
            // Turned into plain Qt values before leaving the thread, so nothing tied to the engine
            // reaches the caller.
            return returned.toVariant().toMap();
        },
        timedOut);
    if (timedOut) {
        qmLog().warning(QStringLiteral("#js Method with name %1 timed out after %2 ms; reinitializing context")
                            .arg(methodName)
                            .arg(timeout));
        // Interrupted before the replacement is built, so the stuck script does not go on running
        // while the new one is evaluated.
        current->thread->interrupt();
        replaceBox(current);
        return std::nullopt;
    }
    return result ? *result : std::nullopt;
}

// Returns at once; the completion belongs to the host from beginCall on and is reached through the
// call's id. A missing function finishes the call with an error directly.
void JavascriptApi::callAsyncWithCompletionHandler(
    const QString &methodName, const QVariantList &arguments, Completion completion)
{
    auto current = box();
    current->thread->post([methodName, arguments, completion = std::move(completion)](BoxState &state) mutable {
        JavascriptHost &host = *state.host;
        const int id = host.beginCall(std::move(completion));
        const QJSValue function = state.engine->globalObject().property(methodName);
        if (!function.isCallable()) {
            qmLog().warning(QStringLiteral("#js JavaScript method '%1' not found in context").arg(methodName));
            host.finish(id,
                JavascriptOutcome{
                    JavascriptError{JavascriptError::error, QStringLiteral("JavaScript method '%1' not found").arg(methodName)},
                    {}, false});
            return;
        }
        const QJSValue callbacks = state.helpers.property(QStringLiteral("callbacks")).call({id});
        // The two callbacks come first: arguments a and b reach the script as f(resolve, reject,
        // a, b).
        QJSValueList values{callbacks.property(0), callbacks.property(1)};
        for (const QVariant &argument : arguments)
            values.append(state.toScript(argument));
        host.setInvokingCall(id);
        // A returned promise only matters when it rejects, since watch attaches no handler for
        // success; a value has to come through the first callback.
        const QJSValue returned = function.call(values);
        if (returned.isError())
            host.reportException(returned);
        else
            state.helpers.property(QStringLiteral("watch")).call({id, returned});
        // Cleared last, so the id is still set while an exception is reported or the returned
        // value is watched.
        host.setInvokingCall(0);
    });
}

std::optional<QVariantMap> JavascriptApi::callBlockingReturningObject(
    const QString &methodName, const QVariantList &arguments)
{
    // Waiting here would freeze the event loop of the GUI for up to kTimeoutMs.
    if (onGuiThread()) {
        qmLog().warning(QStringLiteral("#js callBlockingReturningObject should not be called on the main thread!"));
        return std::nullopt;
    }
    struct Waiter {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false;
        std::optional<QVariantMap> result;
    };
    // Kept alive by the completion as well, which may arrive after this function has given up.
    auto waiter = std::make_shared<Waiter>();
    auto current = box();
    callAsyncWithCompletionHandler(methodName, arguments, [waiter, methodName](const JavascriptOutcome &outcome) {
        std::optional<QVariantMap> result;
        // Only an outcome holding a map becomes a result. Errors and nullish values are logged;
        // other types end as none without a message.
        if (outcome.error)
            qmLog().warning(QStringLiteral("#js Error: ") + outcome.error->description());
        else if (outcome.valueIsNullish)
            qmLog().warning(QStringLiteral("#js JavaScript method '%1' returned undefined or null").arg(methodName));
        else if (outcome.value.metaType() == QMetaType::fromType<QVariantMap>())
            result = outcome.value.toMap();
        std::lock_guard guard(waiter->lock);
        waiter->result = std::move(result);
        waiter->done = true;
        waiter->signal.notify_all();
    });
    {
        std::unique_lock locker(waiter->lock);
        if (waiter->signal.wait_for(locker, std::chrono::milliseconds(kTimeoutMs), [&] { return waiter->done; }))
            return waiter->result;
    }
    qmLog().warning(
        QStringLiteral("#js JavaScript method '%1' timed out after 10 seconds — reinitializing context").arg(methodName));
    // Only the box seen before the call is replaced; if another caller has done so already, its
    // new box stays.
    current->thread->interrupt();
    replaceBox(current);
    return std::nullopt;
}

std::optional<QByteArray> JavascriptApi::inflate(const QByteArray &data, qsizetype limit)
{
    z_stream stream{};
    // 15 is the largest window size, and adding 32 makes zlib accept both gzip and zlib headers.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        // The leading :: is needed, as the plain name would find this member function.
        status = ::inflate(&stream, Z_NO_FLUSH);
        // Each round adds what it filled: 150000 bytes of output arrive as 65536, 65536 and 18928.
        if (status == Z_OK || status == Z_STREAM_END)
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        // A negative limit means none. The check follows the append, so output of exactly the
        // limit passes; with a limit of 100000 the second full piece makes 131072 and ends the
        // loop.
        if (limit >= 0 && out.size() > limit)
            status = Z_BUF_ERROR; // a bomb, or more than the caller takes
        // Input used up with room left in the buffer means the stream stopped early. A full buffer
        // proves nothing, as more output may be pending, so the loop goes round again.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            status = Z_DATA_ERROR; // truncated stream
    }
    // The one exit after a successful init, so zlib's state is freed on success and failure alike.
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

std::optional<QString> JavascriptApi::getScript(const QString &name)
{
    static QMutex lock;
    static QHash<QString, QString> *cache = new QHash<QString, QString>;
    // Held through the whole load, so threads asking for the same script at once read and inflate
    // it a single time. Failures are not cached and are tried again on the next request.
    QMutexLocker locker(&lock);
    if (auto it = cache->constFind(name); it != cache->constEnd())
        return *it;
    const QString path = QStringLiteral(":/scripts/%1.bin").arg(name);
    QFile file(path);
    if (!file.exists()) {
        qmLog().error(QStringLiteral("#js Failed to find script resource %1.bin in resources").arg(name));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qmLog().warning(QStringLiteral("#js error getScript: ") + file.errorString());
        return std::nullopt;
    }
    const auto bytes = inflate(file.readAll());
    if (!bytes) {
        qmLog().warning(QStringLiteral("#js error getScript: %1 is not a complete gzip stream").arg(path));
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() has an answer only
    // afterwards.
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        qmLog().error(QStringLiteral("#js Failed to decode script as UTF-8 for %1 with %2 bytes").arg(name).arg(bytes->size()));
        return std::nullopt;
    }
    qmLog().debug(QStringLiteral("#js Loaded script %1 (%2 bytes)").arg(name).arg(bytes->size()));
    cache->insert(name, text);
    return text;
}
