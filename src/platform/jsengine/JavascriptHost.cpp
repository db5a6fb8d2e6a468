#include "platform/jsengine/JavascriptHost.h"

#include "foundation/QmLogger.h"
#include "platform/jsengine/DataRegistry.h"

#include <QJSEngine>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>
#include <limits>
#include <optional>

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
