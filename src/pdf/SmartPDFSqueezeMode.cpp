/*
 * Converts compression modes to and from JSON and keeps the process-wide list of modes that
 * lookups by id read. Stored data runs from loadDefinitionsFromDefaults() through
 * loadDefinitions() and listFromJson() to fromJson(), and setPresets() takes over the result once
 * the whole array has decoded. One mutex guards the list. Readers get a copy of it, but the shared
 * pointers inside still lead to the same mode objects.
 */
#include "pdf/SmartPDFSqueezeMode.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

// These texts are the stored form of a method: toJson() writes them and qmSqueezeMethodFromRaw()
// compares with them, so changing one makes definitions saved earlier unreadable.
QString qmRawText(SmartPDFSqueezeMethod method)
{
    switch (method) {
    case SmartPDFSqueezeMethod::imagesOnly:
        return QStringLiteral("imagesOnly");
    case SmartPDFSqueezeMethod::bitmap:
        return QStringLiteral("bitmap");
    case SmartPDFSqueezeMethod::bitmapGrayscale:
        return QStringLiteral("bitmapGrayscale");
    case SmartPDFSqueezeMethod::bitmapBlackAndWhite:
        return QStringLiteral("bitmapBlackAndWhite");
    }
    return {};
}

// Finds the method by encoding each candidate and comparing, which keeps the spelling in
// qmRawText() alone. The match is case-sensitive. A new method has to join this list too, or its
// text could be written but not read back.
std::optional<SmartPDFSqueezeMethod> qmSqueezeMethodFromRaw(const QString &text)
{
    for (auto m : { SmartPDFSqueezeMethod::imagesOnly, SmartPDFSqueezeMethod::bitmap,
             SmartPDFSqueezeMethod::bitmapGrayscale, SmartPDFSqueezeMethod::bitmapBlackAndWhite })
        if (qmRawText(m) == text)
            return m;
    return std::nullopt;
}

bool qmIsBitmap(SmartPDFSqueezeMethod method)
{
    return method != SmartPDFSqueezeMethod::imagesOnly;
}

SmartPDFSqueezeColors qmColors(SmartPDFSqueezeMethod method)
{
    switch (method) {
    case SmartPDFSqueezeMethod::bitmapGrayscale:
        return SmartPDFSqueezeColors::graytones;
    case SmartPDFSqueezeMethod::bitmapBlackAndWhite:
        return SmartPDFSqueezeColors::blackAndWhite;
    // Covers imagesOnly and bitmap, which both keep their colours.
    default:
        return SmartPDFSqueezeColors::colors;
    }
}

SmartPDFSqueezeMode::SmartPDFSqueezeMode(
    QString id, QString title, qint64 dpi, qint64 quality, SmartPDFSqueezeMethod method)
    : m_id(std::move(id))
    , m_title(std::move(title))
    , m_dpi(dpi)
    , m_quality(quality)
    , m_method(method)
{
}

QString SmartPDFSqueezeMode::description() const
{
    return QStringLiteral("id=%1 title=\"%2\" dpi=%3 quality=%4 method=%5")
        .arg(m_id, m_title)
        .arg(m_dpi)
        .arg(m_quality)
        .arg(qmRawText(m_method));
}

QJsonObject SmartPDFSqueezeMode::toJson() const
{
    return QJsonObject { { "id", m_id }, { "title", m_title }, { "dpi", m_dpi }, { "quality", m_quality },
        { "method", qmRawText(m_method) } };
}

std::optional<SmartPDFSqueezeMode::Ptr> SmartPDFSqueezeMode::fromJson(const QJsonObject &o)
{
    const QJsonValue id = o.value("id"), title = o.value("title"), dpi = o.value("dpi"),
                     quality = o.value("quality"), method = o.value("method");
    // toInteger() gives 0 for a number with a fraction, so the comparison exposes it: 72.0 passes
    // as 72, while 72.5 is compared with 0 and rejected.
    auto isInteger
        = [](const QJsonValue &v) { return v.isDouble() && v.toDouble() == double(v.toInteger()); };
    // A missing key yields an undefined value, which fails its type test just as a wrong type
    // does.
    if (!id.isString() || !title.isString() || !isInteger(dpi) || !isInteger(quality) || !method.isString())
        return std::nullopt;
    auto m = qmSqueezeMethodFromRaw(method.toString());
    if (!m)
        return std::nullopt;
    return std::make_shared<SmartPDFSqueezeMode>(
        id.toString(), title.toString(), dpi.toInteger(), quality.toInteger(), *m);
}

std::optional<QList<SmartPDFSqueezeMode::Ptr>> SmartPDFSqueezeMode::listFromJson(
    const QByteArray &data, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not an array");
        return std::nullopt;
    }
    QList<Ptr> list;
    int index = 0;
    for (const QJsonValue &v : doc.array()) {
        // One bad element rejects the whole array, and the error names its zero-based position. An
        // empty array is a success and gives an empty list.
        auto mode = v.isObject() ? fromJson(v.toObject()) : std::nullopt;
        if (!mode) {
            if (error)
                *error = QStringLiteral("element %1 is not a complete mode").arg(index);
            return std::nullopt;
        }
        list.append(*mode);
        ++index;
    }
    return list;
}

namespace
{

QMutex &presetMutex()
{
    static QMutex mutex;
    return mutex;
}

// Callers hold presetMutex() for as long as they use the reference. The built-in titles are
// translated on the first call, so they take the language installed by then.
QList<SmartPDFSqueezeMode::Ptr> &presetList()
{
    static QList<SmartPDFSqueezeMode::Ptr> list = {
        std::make_shared<SmartPDFSqueezeMode>(QStringLiteral("strong"),
            QCoreApplication::translate("SmartPDFSqueezeMode", "Strong Compression"), 72, 25,
            SmartPDFSqueezeMethod::imagesOnly),
        std::make_shared<SmartPDFSqueezeMode>(QStringLiteral("medium"),
            QCoreApplication::translate("SmartPDFSqueezeMode", "Medium Compression"), 144, 50,
            SmartPDFSqueezeMethod::imagesOnly),
        std::make_shared<SmartPDFSqueezeMode>(QStringLiteral("low"),
            QCoreApplication::translate("SmartPDFSqueezeMode", "Low Compression"), 300, 75,
            SmartPDFSqueezeMethod::imagesOnly),
    };
    return list;
}

} // namespace

QList<SmartPDFSqueezeMode::Ptr> SmartPDFSqueezeMode::presets()
{
    // The copy to return is made before the lock is released, so a later setPresets() does not
    // disturb a caller's loop.
    QMutexLocker lock(&presetMutex());
    return presetList();
}

void SmartPDFSqueezeMode::setPresets(QList<Ptr> presets)
{
    QMutexLocker lock(&presetMutex());
    presetList() = std::move(presets);
}

void SmartPDFSqueezeMode::loadDefinitions(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    QString error;
    auto list = listFromJson(data, &error);
    if (!list) {
        qmLog().warning(QStringLiteral("Squeeze mode read error: %1").arg(error));
        return;
    }
    setPresets(*list);
}

void SmartPDFSqueezeMode::loadDefinitionsFromDefaults()
{
    const QVariant value = QmDefaults::standard().value(QStringLiteral("SqueezeModeDefinitions"));
    // An absent setting leaves the list as it is. JSON text becomes UTF-8 bytes, the form the
    // parser takes.
    if (value.isValid())
        loadDefinitions(value.typeId() == QMetaType::QString ? value.toString().toUtf8() : value.toByteArray());
}

// With duplicate ids the first one wins; an unknown id gives a null pointer. The returned mode
// stays alive even if the list is replaced afterwards.
SmartPDFSqueezeMode::Ptr SmartPDFSqueezeMode::mode(const QString &id)
{
    for (const Ptr &m : presets())
        if (m->id() == id)
            return m;
    return nullptr;
}
