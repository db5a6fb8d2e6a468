/*
 * Gives the script of one engine its native services (log, timers, registered data, decoding,
 * fonts, XML trees, files embedded in PDFs) and keeps the completions of calls still waiting for
 * an answer. beginCall stores a completion under a number; settle, fail or reportException later
 * ends that call through finish, which takes the entry out before running it, so later answers for
 * the same number find nothing. The services that hand back a script value report failure as
 * undefined or as an object with an `error` text. The caches of fonts and log texts are shared by
 * the whole process and locked, while pending calls and timers belong to one object and have no
 * lock, so they must be used on the engine's thread.
 */
#include "platform/jsengine/JavascriptHost.h"

#include "foundation/QmLogger.h"
#include "platform/jsengine/DataRegistry.h"
#include "platform/pdf/QmPdfSource.h"

#include <QFile>
#include <QJSEngine>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The log hub takes file and function names that live for the whole process; scripts name few sources,
// so their texts are kept once each (bounded, in case a script makes them up).
const char *internedText(const QString &text)
{
    static QMutex lock;
    // Allocated and not freed, so the pointers handed out stay valid even while static objects are
    // destroyed at exit. An entry must not be changed or removed: a rehash moves the QByteArray
    // objects but not their characters, whereas a removal would free text the log may still point
    // to.
    static QHash<QString, QByteArray> *texts = new QHash<QString, QByteArray>;
    QMutexLocker locker(&lock);
    auto it = texts->constFind(text);
    if (it != texts->constEnd())
        return it->constData();
    // The bound only stops new texts: the 256 already stored keep their own pointer, and a 257th
    // different one is named "js".
    if (texts->size() >= 256)
        return "js";
    return texts->insert(text, text.toUtf8()).value().constData();
}

// A font file of the system, read once per process (fonts-dejavu-core, fonts-droid-fallback). Scripts name
// fonts, never paths.
std::optional<QByteArray> systemFont(const QString &name)
{
    static const QHash<QString, QString> files{
        {QStringLiteral("DejaVuSans"), QStringLiteral("fonts/truetype/dejavu/DejaVuSans.ttf")},
        {QStringLiteral("DejaVuSans-Bold"), QStringLiteral("fonts/truetype/dejavu/DejaVuSans-Bold.ttf")},
        {QStringLiteral("DroidSansFallbackFull"), QStringLiteral("fonts/truetype/droid/DroidSansFallbackFull.ttf")},
    };
    constexpr qint64 kMaxFontBytes = 32 * 1024 * 1024;
    static QMutex lock;
    static QHash<QString, std::optional<QByteArray>> *cache = new QHash<QString, std::optional<QByteArray>>;
    const auto file = files.constFind(name);
    // An unlisted name ends here without a cache entry, so invented names can't make the cache
    // grow.
    if (file == files.constEnd())
        return std::nullopt;
    // The lock is held through the file read, so a second engine asking for the same font waits
    // for the first read instead of repeating it.
    QMutexLocker locker(&lock);
    if (auto it = cache->constFind(name); it != cache->constEnd())
        return *it;
    std::optional<QByteArray> bytes;
    QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, *file);
    // The standard locations depend on the environment; /usr/share is tried as well when they
    // don't lead to the file.
    if (path.isEmpty() && QFile::exists(QStringLiteral("/usr/share/") + *file))
        path = QStringLiteral("/usr/share/") + *file;
    QFile f(path);
    if (!path.isEmpty() && f.open(QIODevice::ReadOnly) && f.size() <= kMaxFontBytes)
        bytes = f.readAll();
    if (!bytes || bytes->isEmpty()) {
        qmLog().warning(QStringLiteral("#js Font %1 is not installed").arg(name));
        bytes.reset();
    }
    // A failure is cached too: a missing, empty or oversized font is looked for and logged once,
    // and stays absent until the process restarts.
    cache->insert(name, bytes);
    return bytes;
}

// The tree of one document as the scripts walk it, built from expat's events straight from the UTF-8 bytes.
class XmlTreeBuilder
{
public:
    XmlTreeBuilder(QJSEngine &engine, int maxDepth, double maxElements)
        : m_engine(engine)
        , m_maxDepth(maxDepth)
        , m_maxElements(maxElements)
        , m_namespaces(engine.newArray())
    {
    }

    // Serves one document per builder, as root, namespaces and element count are not reset. An
    // element becomes the array [namespace index, local name, attributes, child, ...], where a
    // child is a string or another such array. For example <a x="1">hi<b/></a> gives root [-1,
    // "a", {x: "1"}, "hi", [-1, "b", {}]] and an empty `ns`. Failures come back as {error: text}.
    QJSValue read(QByteArrayView bytes)
    {
        if (!bytes.isValidUtf8())
            return error(QStringLiteral("XML is not UTF-8"));
        // The mark is cut from `bytes` itself, so the byte index expat reports later can be used
        // on `bytes` directly.
        if (bytes.startsWith("\xef\xbb\xbf"))
            bytes = bytes.sliced(3);
        // The encoding is fixed: a declaration naming another is not followed. Namespaced names come as
        // "uri \1 local \1 prefix" (\1 is no XML character).
        const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS("UTF-8", kSeparator), &XML_ParserFree);
        if (!parser)
            return error(QStringLiteral("XML error: out of memory"));
        m_parser = parser.get();
        // Expat's handlers are plain functions; this pointer is how the static handlers get back
        // to the builder.
        XML_SetUserData(m_parser, this);
        // Without triplets expat would leave out the prefix, and attribute keys could not be
        // written as prefix:local.
        XML_SetReturnNSTriplet(m_parser, XML_TRUE);
        XML_SetElementHandler(m_parser, &XmlTreeBuilder::onStart, &XmlTreeBuilder::onEnd);
        XML_SetCharacterDataHandler(m_parser, &XmlTreeBuilder::onText);
        XML_SetStartDoctypeDeclHandler(m_parser, &XmlTreeBuilder::onDoctype);
        XML_SetXmlDeclHandler(m_parser, &XmlTreeBuilder::onDeclaration);
        constexpr qsizetype kPiece = 1 << 30; // expat takes an int length
        for (qsizetype at = 0;;) {
            const qsizetype length = std::min(kPiece, bytes.size() - at);
            // The final flag must go with the last piece, since it makes expat report a document
            // that stops too early. Empty input still makes one call, with length 0 and the flag
            // set, and so ends as an expat error.
            const bool last = at + length == bytes.size();
            if (XML_Parse(m_parser, bytes.data() + at, int(length), last) != XML_STATUS_OK)
                break;
            at += length;
            if (last)
                break;
        }
        // Checked before expat's own code: a refusal stops the parser, which expat would report
        // merely as an aborted parse.
        if (!m_refusal.isEmpty())
            return error(m_refusal);
        if (const XML_Error code = XML_GetErrorCode(m_parser); code != XML_ERROR_NONE) {
            const auto line = XML_GetCurrentLineNumber(m_parser);
            const auto column = XML_GetCurrentColumnNumber(m_parser);
            // Expat's text for this error doesn't name the entity, so the name is cut from the
            // input at the error position. For "&nbsp;" the semicolon is at 5, and the 4 bytes
            // from 1 on give "nbsp".
            if (code == XML_ERROR_UNDEFINED_ENTITY) {
                const qsizetype at = qsizetype(XML_GetCurrentByteIndex(m_parser));
                const QByteArrayView rest = at >= 0 && at < bytes.size() ? bytes.sliced(at) : QByteArrayView();
                const qsizetype end = rest.indexOf(';');
                if (rest.startsWith('&') && end > 1)
                    return error(QStringLiteral("XML error: entity '%1' not declared at line %2, column %3")
                                     .arg(QString::fromUtf8(rest.sliced(1, end - 1)))
                                     .arg(line)
                                     .arg(column));
            }
            return error(QStringLiteral("XML error: %1 at line %2, column %3")
                             .arg(QString::fromLatin1(XML_ErrorString(code)))
                             .arg(line)
                             .arg(column));
        }
        if (m_root.isUndefined())
            return error(QStringLiteral("XML without root element"));
        QJSValue tree = m_engine.newObject();
        tree.setProperty(QStringLiteral("root"), m_root);
        tree.setProperty(QStringLiteral("ns"), m_namespaces);
        return tree;
    }

private:
    static constexpr char kSeparator = '\x01';

    // An element whose end tag has not come yet. `length` is the next free index of its array; it
    // starts at 3, behind namespace, name and attributes.
    struct Open {
        QJSValue element;
        quint32 length;
        QByteArray text; // the character data not yet added: expat hands a run over in pieces
    };

    QJSValue error(const QString &text)
    {
        QJSValue out = m_engine.newObject();
        out.setProperty(QStringLiteral("error"), text);
        return out;
    }

    // Records the reason and stops expat for good (XML_FALSE means not resumable). Expat may still
    // deliver an event after this, so onStart and onEnd return early once m_refusal is set.
    void refuse(const QString &text)
    {
        m_refusal = text;
        XML_StopParser(m_parser, XML_FALSE);
    }

    // Adds the collected characters as one child string and empties the buffer. It has to run
    // before a child element is added and before the element closes, or text and elements would
    // change order. As comments have no handler, a<!-- c -->b becomes the single string "ab".
    static void addText(Open &open)
    {
        if (!open.text.isEmpty())
            open.element.setProperty(open.length++, QString::fromUtf8(std::exchange(open.text, QByteArray())));
    }

    // The namespace index and local name of "uri \1 local [\1 prefix]" or "local"; the attribute key is the
    // qualified name.
    struct Name {
        int ns = -1;
        QString local;
        QString qualified;
    };

    // Splits a name as expat delivers it. With the first namespace of a document, "urn:x \1 Inv \1
    // p" gives ns 0, local "Inv" and qualified "p:Inv"; a name without namespace gives -1 and the
    // same text twice.
    Name name(const char *text, bool element)
    {
        const QByteArrayView all(text);
        const qsizetype first = all.indexOf(kSeparator);
        if (first < 0) {
            const QString local = QString::fromUtf8(all);
            return { -1, local, local };
        }
        const QByteArrayView rest = all.sliced(first + 1);
        const qsizetype second = rest.indexOf(kSeparator);
        Name out;
        out.local = QString::fromUtf8(second < 0 ? rest : rest.first(second));
        out.qualified = second < 0 ? out.local : QString::fromUtf8(rest.sliced(second + 1)) + QLatin1Char(':') + out.local;
        // Only element names enter the namespace table. A URI used by attributes alone gets no
        // index, as attributes are keyed by their qualified name.
        if (element) {
            const QByteArray uri = all.first(first).toByteArray();
            auto found = m_namespaceIndex.constFind(uri);
            if (found == m_namespaceIndex.constEnd()) {
                // The size before the insertion is the new index, so indexes run 0, 1, 2 in order
                // of first use and match the slots of the script's `ns` array.
                found = m_namespaceIndex.insert(uri, int(m_namespaceIndex.size()));
                m_namespaces.setProperty(quint32(*found), QString::fromUtf8(uri));
            }
            out.ns = *found;
        }
        return out;
    }

    static void onStart(void *data, const XML_Char *elementName, const XML_Char **attributes)
    {
        auto &self = *static_cast<XmlTreeBuilder *>(data);
        if (!self.m_refusal.isEmpty())
            return;
        // Tested before the element is opened: with a depth of 2, root and child pass and a
        // grandchild is refused. The element count below is raised first, so exactly m_maxElements
        // elements still pass.
        if (qsizetype(self.m_open.size()) >= self.m_maxDepth)
            return self.refuse(QStringLiteral("XML nested too deeply"));
        if (double(++self.m_elements) > self.m_maxElements)
            return self.refuse(QStringLiteral("XML has too many elements"));
        // The parent's text so far must take its index before this child gets one in onEnd.
        if (!self.m_open.empty())
            addText(self.m_open.back());
        const Name n = self.name(elementName, true);
        QJSValue element = self.m_engine.newArray();
        element.setProperty(quint32(0), n.ns);
        element.setProperty(quint32(1), n.local);
        QJSValue attributeObject = self.m_engine.newObject();
        for (const XML_Char **a = attributes; *a; a += 2)
            attributeObject.setProperty(self.name(a[0], false).qualified, QString::fromUtf8(a[1]));
        element.setProperty(quint32(2), attributeObject);
        self.m_open.push_back({ std::move(element), 3, QByteArray() });
    }

    static void onEnd(void *data, const XML_Char *)
    {
        auto &self = *static_cast<XmlTreeBuilder *>(data);
        if (!self.m_refusal.isEmpty()) // expat still ends an empty element refused at its start
            return;
        // Adds the text after the last child, or the whole text of an element without children.
        addText(self.m_open.back());
        QJSValue element = std::move(self.m_open.back().element);
        self.m_open.pop_back();
        // The element just closed was the outermost one. Otherwise it joins its parent only now,
        // complete with its own children.
        if (self.m_open.empty()) {
            self.m_root = std::move(element);
        } else {
            Open &parent = self.m_open.back();
            parent.element.setProperty(parent.length++, element);
        }
    }

    static void onText(void *data, const XML_Char *text, int length)
    {
        auto &self = *static_cast<XmlTreeBuilder *>(data);
        if (!self.m_open.empty())
            self.m_open.back().text.append(text, length);
    }

    // Expat reads a document declared 1.1 by the rules of 1.0; such a document is refused, as before.
    static void onDeclaration(void *data, const XML_Char *version, const XML_Char *, int)
    {
        auto &self = *static_cast<XmlTreeBuilder *>(data);
        // Version may be null in expat's callback, which is why it is tested before the
        // comparison.
        if (version && qstrcmp(version, "1.0") != 0)
            self.refuse(QStringLiteral("XML error: unsupported XML version %1 at line %2, column %3")
                            .arg(QString::fromUtf8(version))
                            .arg(XML_GetCurrentLineNumber(self.m_parser))
                            .arg(XML_GetCurrentColumnNumber(self.m_parser)));
    }

    // Expat calls this when the document type starts, before any declaration inside it, so a
    // document can't define entities of its own; the predefined ones such as &amp; still work.
    static void onDoctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
    {
        static_cast<XmlTreeBuilder *>(data)->refuse(QStringLiteral("XML with a document type is refused"));
    }

    QJSEngine &m_engine;
    const int m_maxDepth;
    const double m_maxElements;
    // Points to the parser owned by read() and is valid only while that method runs.
    XML_Parser m_parser = nullptr;
    QString m_refusal;
    std::vector<Open> m_open;
    QJSValue m_root;
    QJSValue m_namespaces;
    QHash<QByteArray, int> m_namespaceIndex;
    qint64 m_elements = 0;
};

} // namespace

JavascriptHost::JavascriptHost(QJSEngine &engine, QString initName, QString clearName)
    : m_engine(engine)
    , m_initName(std::move(initName))
    , m_clearName(std::move(clearName))
{
}

// Replaces undefined and null by the fallback, as toString() would turn them into the words
// "undefined" and "null".
QString JavascriptHost::stringForm(const QJSValue &value, const QString &fallback)
{
    if (value.isUndefined() || value.isNull())
        return fallback;
    return value.toString();
}

int JavascriptHost::beginCall(JavascriptApi::Completion completion)
{
    // Raised before use; reportException takes the number 0 to mean that no call is being invoked.
    const int id = ++m_nextCall;
    m_pending.insert(id, std::move(completion));
    return id;
}

void JavascriptHost::finish(int id, const JavascriptOutcome &outcome)
{
    // Taken out before it runs, so a completion that leads back here can't run twice. An unknown
    // or already ended number gives an empty function and nothing happens.
    auto completion = m_pending.take(id);
    if (completion)
        completion(outcome);
}

void JavascriptHost::reportException(const QJSValue &error)
{
    const QString text = stringForm(error, QStringLiteral("unknown error"));
    qmLog().warning(QStringLiteral("#js runtime exception: ") + text);
    // An exception during the invocation of a call ends that call as an error; otherwise it is
    // only logged.
    if (m_invokingCall != 0)
        finish(m_invokingCall, JavascriptOutcome{JavascriptError{JavascriptError::error, text}, {}, false});
}

void JavascriptHost::logInfo(const QJSValue &level, const QJSValue &source, const QJSValue &message)
{
    if (message.isUndefined() || message.isNull() || source.isUndefined() || source.isNull())
        return;
    if (!level.isNumber() || !std::isfinite(level.toNumber()))
        return;
    const double number = std::trunc(level.toNumber());
    // Keeps the conversion to qint64 within its range, which ends near 9.22e18.
    if (std::fabs(number) > 9.0e18)
        return;
    // Only the low byte of the whole number counts: 258.7 becomes 258 and then level 2, while -1
    // becomes 255 and is dropped below.
    const auto truncated = QmLogLevel(quint64(qint64(number)) & 0xFF);
    if (truncated > 3)
        return;
    const QString sourceText = source.toString();
    const QString function = m_clearName.isEmpty() ? m_initName : m_clearName;
    QmLogHub::shared().log(truncated, internedText(sourceText), internedText(function), -1, sourceText,
        message.toString(), {});
}

void JavascriptHost::settle(int id, bool resolved, const QJSValue &value)
{
    // Finish would ignore an ended call as well, but this also spares converting the value, which
    // can be large or run script code through toString.
    if (!m_pending.contains(id))
        return;
    if (resolved) {
        const bool nullish = value.isUndefined() || value.isNull();
        finish(id, JavascriptOutcome{std::nullopt, nullish ? QVariant() : value.toVariant(), nullish});
    } else {
        finish(id,
            JavascriptOutcome{
                JavascriptError{JavascriptError::reject, stringForm(value, QStringLiteral("unknown rejection"))}, {},
                false});
    }
}

void JavascriptHost::fail(int id, const QJSValue &value)
{
    // Keeps a late failure of a call that has already ended out of the log.
    if (!m_pending.contains(id))
        return;
    const QString text = stringForm(value, QStringLiteral("unknown error"));
    qmLog().warning(QStringLiteral("#js runtime exception: ") + text);
    finish(id, JavascriptOutcome{JavascriptError{JavascriptError::error, text}, {}, false});
}

QJSValue JavascriptHost::chunk(const QString &identifier, const QJSValue &offset, const QJSValue &length)
{
    // Values that are not numbers become NaN instead of being converted, so the string "5" is not
    // taken as offset 5.
    const double o = offset.isNumber() ? offset.toNumber() : std::nan("");
    const double l = length.isNumber() ? length.toNumber() : std::nan("");
    auto &registry = DataRegistry::shared();
    const auto data = registry.getChunkFromScript(identifier, o, l);
    if (!data)
        return QJSValue(QJSValue::UndefinedValue);
    const double size = double(registry.size(identifier).value_or(0));
    QJSValue result = m_engine.newObject();
    // Latin-1 maps each byte to the character of the same value, so no byte is changed or lost.
    result.setProperty(QStringLiteral("data"), QString::fromLatin1(*data));
    result.setProperty(QStringLiteral("offset"), o);
    // The part of the request that the data covers: with 1000 bytes, offset 900 and length 256
    // this is 100.
    result.setProperty(QStringLiteral("actualLength"), std::min(size - o, l));
    return result;
}

QJSValue JavascriptHost::decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must stay QString: decode() returns an object that decodes only on conversion, and
    // with auto hasError() would be asked too early.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QJSValue(QJSValue::UndefinedValue);
    return QJSValue(text);
}

QJSValue JavascriptHost::decodeBase64(const QString &text)
{
    // Characters outside Latin-1 become '?', which is not Base64, so such a text fails here too.
    // An empty text is valid and gives an empty buffer.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (decoded.decoded.isEmpty() && !text.isEmpty()))
        return QJSValue(QJSValue::UndefinedValue);
    return m_engine.toScriptValue(decoded.decoded);
}

QJSValue JavascriptHost::inflate(const QByteArray &bytes, double limit)
{
    // Written as a negation so that NaN is refused along with negative limits. Half the maximum
    // leaves room for rounding, as the maximum itself is not exact as a double and the cast could
    // overflow.
    if (!(limit >= 0) || limit > double(std::numeric_limits<qsizetype>::max() / 2))
        return QJSValue(QJSValue::UndefinedValue);
    const auto out = JavascriptApi::inflate(bytes, qsizetype(limit));
    if (!out)
        return QJSValue(QJSValue::UndefinedValue);
    return m_engine.toScriptValue(*out);
}

QJSValue JavascriptHost::fontData(const QString &name)
{
    const auto bytes = systemFont(name);
    if (!bytes)
        return QJSValue(QJSValue::UndefinedValue);
    return m_engine.toScriptValue(*bytes);
}

QJSValue JavascriptHost::xmlTree(const QByteArray &bytes, int maxDepth, double maxElements)
{
    return XmlTreeBuilder(m_engine, maxDepth, maxElements).read(bytes);
}

QJSValue JavascriptHost::embeddedFiles(const QString &identifier, const QJSValue &names, double limit)
{
    QSet<QString> wanted;
    // Anything but an array counts as no names, and then the filter below accepts no file.
    const int count = names.isArray() ? names.property(QStringLiteral("length")).toInt() : 0;
    for (int i = 0; i < count; ++i)
        wanted.insert(names.property(quint32(i)).toString());
    // Below 9.0e15 a double holds whole numbers exactly; NaN, negative and larger limits become 0.
    const qint64 maxBytes = limit >= 0 && limit < 9.0e15 ? qint64(limit) : 0;
    bool encrypted = false;
    QString error;
    QList<QmPdfEmbeddedFile> files;
    // The callback only copies results out; the script objects are built after read() has
    // returned. QmPdfError is caught inside so that it doesn't pass through the registry.
    const bool registered = DataRegistry::shared().read(identifier, [&](const QByteArray &bytes) {
        try {
            const QmPdfEmbeddedFiles found = qmPdfReadEmbeddedFiles(
                bytes, [&](const QmPdfEmbeddedFile &file) { return wanted.contains(file.fileName); }, maxBytes);
            encrypted = found.encrypted;
            files = found.files;
        } catch (const QmPdfError &e) {
            error = QStringLiteral("PDF not readable: ") + e.message();
        }
    });
    QJSValue result = m_engine.newObject();
    if (!registered)
        error = QStringLiteral("no data registered as ") + identifier;
    // The script gets either `error` alone or `encrypted` with `files`.
    if (!error.isEmpty()) {
        result.setProperty(QStringLiteral("error"), error);
        return result;
    }
    result.setProperty(QStringLiteral("encrypted"), encrypted);
    QJSValue list = m_engine.newArray(quint32(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QmPdfEmbeddedFile &file = files.at(i);
        QJSValue entry = m_engine.newObject();
        entry.setProperty(QStringLiteral("key"), file.key);
        entry.setProperty(QStringLiteral("fileName"), file.fileName);
        entry.setProperty(QStringLiteral("mimeType"), file.mimeType);
        // One unreadable file doesn't spoil the rest: its entry carries an `error` in place of
        // `data`.
        if (file.dataOk)
            entry.setProperty(QStringLiteral("data"), m_engine.toScriptValue(file.data));
        else
            entry.setProperty(QStringLiteral("error"), QString::fromUtf8(file.dataError));
        list.setProperty(quint32(i), entry);
    }
    result.setProperty(QStringLiteral("files"), list);
    return result;
}

void JavascriptHost::cleanup(const QString &identifier)
{
    DataRegistry::shared().remove(identifier);
}

int JavascriptHost::scheduleTimeout(const QJSValue &function, double milliseconds)
{
    // 0 tells the script that nothing was scheduled.
    if (!function.isCallable())
        return 0;
    const int id = ++m_nextTimer;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The interval is an int: -5, NaN and infinity become 0, and 1e12 becomes 2147483647, about
    // 24.8 days.
    const double ms = std::isfinite(milliseconds) ? std::clamp(milliseconds, 0.0, 2147483647.0) : 0.0;
    timer->setInterval(int(ms));
    connect(timer, &QTimer::timeout, this, [this, id, timer, function]() mutable {
        // Removed before the function runs, so a callback that cancels its own number finds
        // nothing to stop.
        m_timers.remove(id);
        // Deletion has to wait for the event loop: the timer is still emitting, and its connection
        // holds the captured function that is about to be called.
        timer->deleteLater();
        const QJSValue result = function.call();
        if (result.isError())
            reportException(result);
    });
    m_timers.insert(id, timer);
    timer->start();
    return id;
}

void JavascriptHost::cancelTimeout(int id)
{
    // Unknown, fired or already cancelled numbers give null and are ignored.
    if (QTimer *timer = m_timers.take(id)) {
        // Stopped first, because the timer exists until the event loop deletes it and could
        // otherwise still fire.
        timer->stop();
        timer->deleteLater();
    }
}
