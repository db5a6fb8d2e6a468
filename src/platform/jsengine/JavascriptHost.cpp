#include "platform/jsengine/JavascriptHost.h"

#include "foundation/QmLogger.h"
#include "platform/jsengine/DataRegistry.h"
#include "platform/pdf/QmPdfSource.h"

#include <QJSEngine>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The log hub takes file and function names that live for the whole process; scripts name few sources,
// so their texts are kept once each (bounded, in case a script makes them up).
const char *internedText(const QString &text)
{
    static QMutex lock;
    static QHash<QString, QByteArray> *texts = new QHash<QString, QByteArray>;
    QMutexLocker locker(&lock);
    auto it = texts->constFind(text);
    if (it != texts->constEnd())
        return it->constData();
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
    if (file == files.constEnd())
        return std::nullopt;
    QMutexLocker locker(&lock);
    if (auto it = cache->constFind(name); it != cache->constEnd())
        return *it;
    std::optional<QByteArray> bytes;
    QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, *file);
    if (path.isEmpty() && QFile::exists(QStringLiteral("/usr/share/") + *file))
        path = QStringLiteral("/usr/share/") + *file;
    QFile f(path);
    if (!path.isEmpty() && f.open(QIODevice::ReadOnly) && f.size() <= kMaxFontBytes)
        bytes = f.readAll();
    if (!bytes || bytes->isEmpty()) {
        qmLog().warning(QStringLiteral("#js Font %1 is not installed").arg(name));
        bytes.reset();
    }
    cache->insert(name, bytes);
    return bytes;
}

} // namespace

JavascriptHost::JavascriptHost(QJSEngine &engine, QString initName, QString clearName)
    : m_engine(engine)
    , m_initName(std::move(initName))
    , m_clearName(std::move(clearName))
{
}

QString JavascriptHost::stringForm(const QJSValue &value, const QString &fallback)
{
    if (value.isUndefined() || value.isNull())
        return fallback;
    return value.toString();
}

int JavascriptHost::beginCall(JavascriptApi::Completion completion)
{
    const int id = ++m_nextCall;
    m_pending.insert(id, std::move(completion));
    return id;
}

void JavascriptHost::finish(int id, const JavascriptOutcome &outcome)
{
    auto completion = m_pending.take(id);
    if (completion)
        completion(outcome);
}

void JavascriptHost::reportException(const QJSValue &error)
{
    const QString text = stringForm(error, QStringLiteral("unknown error"));
    qmLog().warning(QStringLiteral("#js runtime exception: ") + text);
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
    if (std::fabs(number) > 9.0e18)
        return;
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
    if (!m_pending.contains(id))
        return;
    const QString text = stringForm(value, QStringLiteral("unknown error"));
    qmLog().warning(QStringLiteral("#js runtime exception: ") + text);
    finish(id, JavascriptOutcome{JavascriptError{JavascriptError::error, text}, {}, false});
}

QJSValue JavascriptHost::chunk(const QString &identifier, const QJSValue &offset, const QJSValue &length)
{
    const double o = offset.isNumber() ? offset.toNumber() : std::nan("");
    const double l = length.isNumber() ? length.toNumber() : std::nan("");
    auto &registry = DataRegistry::shared();
    const auto data = registry.getChunkFromScript(identifier, o, l);
    if (!data)
        return QJSValue(QJSValue::UndefinedValue);
    const double size = double(registry.size(identifier).value_or(0));
    QJSValue result = m_engine.newObject();
    result.setProperty(QStringLiteral("data"), QString::fromLatin1(*data));
    result.setProperty(QStringLiteral("offset"), o);
    result.setProperty(QStringLiteral("actualLength"), std::min(size - o, l));
    return result;
}

QJSValue JavascriptHost::decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QJSValue(QJSValue::UndefinedValue);
    return QJSValue(text);
}

QJSValue JavascriptHost::decodeBase64(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (decoded.decoded.isEmpty() && !text.isEmpty()))
        return QJSValue(QJSValue::UndefinedValue);
    return m_engine.toScriptValue(decoded.decoded);
}

QJSValue JavascriptHost::inflate(const QByteArray &bytes, double limit)
{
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

QJsonObject JavascriptHost::xmlTree(const QByteArray &bytes, int maxDepth, double maxElements)
{
    const auto error = [](const QString &text) { return QJsonObject { { QStringLiteral("error"), text } }; };
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return error(QStringLiteral("XML is not UTF-8"));
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    QXmlStreamReader reader(text);
    QJsonArray namespaces;
    QHash<QString, int> namespaceIndex;
    // The open elements, each with the character data not yet added to it: the reader splits a run at
    // escapes, comments and sections, the tree holds it as one string.
    struct Open {
        QJsonArray element;
        QString text;
    };
    std::vector<Open> open;
    QJsonArray root;
    qint64 elements = 0;
    const auto addText = [](Open &o) {
        if (!o.text.isEmpty())
            o.element.append(std::exchange(o.text, QString()));
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return error(QStringLiteral("XML with a document type is refused"));
        case QXmlStreamReader::EntityReference:
            return error(QStringLiteral("XML error: entity '%1' not declared").arg(reader.name()));
        case QXmlStreamReader::StartElement: {
            if (qsizetype(open.size()) >= maxDepth)
                return error(QStringLiteral("XML nested too deeply"));
            if (double(++elements) > maxElements)
                return error(QStringLiteral("XML has too many elements"));
            if (!open.empty())
                addText(open.back());
            int ns = -1;
            if (const QString uri = reader.namespaceUri().toString(); !uri.isEmpty()) {
                const auto found = namespaceIndex.constFind(uri);
                if (found != namespaceIndex.constEnd()) {
                    ns = *found;
                } else {
                    ns = int(namespaces.size());
                    namespaces.append(uri);
                    namespaceIndex.insert(uri, ns);
                }
            }
            QJsonObject attributes;
            for (const QXmlStreamAttribute &a : reader.attributes())
                attributes.insert(a.qualifiedName().toString(), a.value().toString());
            open.push_back({ QJsonArray { ns, reader.name().toString(), attributes }, QString() });
            break;
        }
        case QXmlStreamReader::EndElement: {
            addText(open.back());
            QJsonArray element = std::move(open.back().element);
            open.pop_back();
            if (open.empty())
                root = std::move(element);
            else
                open.back().element.append(std::move(element));
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.empty())
                open.back().text += reader.text();
            break;
        default: // the declaration, comments, instructions, the document's end
            break;
        }
    }
    if (reader.hasError())
        return error(QStringLiteral("XML error: %1 at line %2, column %3")
                         .arg(reader.errorString())
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber()));
    if (elements == 0)
        return error(QStringLiteral("XML without root element"));
    return QJsonObject { { QStringLiteral("root"), root }, { QStringLiteral("ns"), namespaces } };
}

QJSValue JavascriptHost::embeddedFiles(const QString &identifier, const QJSValue &names, double limit)
{
    QSet<QString> wanted;
    const int count = names.isArray() ? names.property(QStringLiteral("length")).toInt() : 0;
    for (int i = 0; i < count; ++i)
        wanted.insert(names.property(quint32(i)).toString());
    const qint64 maxBytes = limit >= 0 && limit < 9.0e15 ? qint64(limit) : 0;
    bool encrypted = false;
    QString error;
    QList<QmPdfEmbeddedFile> files;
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
    if (!function.isCallable())
        return 0;
    const int id = ++m_nextTimer;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    const double ms = std::isfinite(milliseconds) ? std::clamp(milliseconds, 0.0, 2147483647.0) : 0.0;
    timer->setInterval(int(ms));
    connect(timer, &QTimer::timeout, this, [this, id, timer, function]() mutable {
        m_timers.remove(id);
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
    if (QTimer *timer = m_timers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}
