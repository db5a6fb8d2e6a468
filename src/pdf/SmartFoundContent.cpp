#include "pdf/SmartFoundContent.h"

#include "foundation/QmLogger.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

SmartFoundBox::SmartFoundBox(const QRectF &rect, bool flipped, std::optional<double> height)
    : x(rect.x())
    , y(flipped ? height.value_or(0) - rect.y() - rect.height() : rect.y())
    , w(rect.width())
    , h(rect.height())
{
}

std::optional<QRectF> SmartFoundBox::rect() const
{
    if (!x || !y || !w || !h)
        return std::nullopt;
    return QRectF(*x, *y, *w, *h);
}

std::optional<QSizeF> SmartFoundSize::cgSize() const
{
    if (!w || !h)
        return std::nullopt;
    return QSizeF(*w, *h);
}

namespace
{

void putNumber(QJsonObject &o, const char *key, const std::optional<double> &v)
{
    if (!v)
        return;
    if (!std::isfinite(*v))
        throw std::invalid_argument(std::string("non-finite number under ") + key);
    o.insert(QLatin1String(key), *v);
}

void putBool(QJsonObject &o, const char *key, const std::optional<bool> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

void putText(QJsonObject &o, const char *key, const std::optional<QString> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

[[noreturn]] void wrongType(const char *key)
{
    throw std::invalid_argument(std::string("wrong type under ") + key);
}

std::optional<double> getNumber(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble())
        wrongType(key);
    return v.toDouble();
}

std::optional<bool> getBool(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isBool())
        wrongType(key);
    return v.toBool();
}

std::optional<QString> getText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        wrongType(key);
    return v.toString();
}

std::optional<QJsonObject> getObject(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isObject())
        wrongType(key);
    return v.toObject();
}

std::optional<QJsonArray> getArray(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isArray())
        wrongType(key);
    return v.toArray();
}

QJsonObject toJson(const SmartFoundBox &b)
{
    QJsonObject o;
    putNumber(o, "x", b.x);
    putNumber(o, "y", b.y);
    putNumber(o, "w", b.w);
    putNumber(o, "h", b.h);
    return o;
}

SmartFoundBox boxFrom(const QJsonObject &o)
{
    SmartFoundBox b;
    b.x = getNumber(o, "x");
    b.y = getNumber(o, "y");
    b.w = getNumber(o, "w");
    b.h = getNumber(o, "h");
    return b;
}

QJsonObject toJson(const SmartFoundFont &f)
{
    QJsonObject o;
    putText(o, "name", f.name);
    putNumber(o, "size", f.size);
    putBool(o, "bold", f.bold);
    putBool(o, "caps", f.caps);
    putBool(o, "italic", f.italic);
    putBool(o, "mono", f.mono);
    putBool(o, "serif", f.serif);
    putBool(o, "underline", f.underline);
    return o;
}

SmartFoundFont fontFrom(const QJsonObject &o)
{
    SmartFoundFont f;
    f.name = getText(o, "name");
    f.size = getNumber(o, "size");
    f.bold = getBool(o, "bold");
    f.caps = getBool(o, "caps");
    f.italic = getBool(o, "italic");
    f.mono = getBool(o, "mono");
    f.serif = getBool(o, "serif");
    f.underline = getBool(o, "underline");
    return f;
}

QJsonObject toJson(const SmartFoundItem &i)
{
    QJsonObject o;
    if (i.box)
        o.insert(QLatin1String("box"), toJson(*i.box));
    if (i.font)
        o.insert(QLatin1String("font"), toJson(*i.font));
    putText(o, "text", i.text);
    putNumber(o, "bl", i.bl);
    putNumber(o, "cf", i.cf);
    return o;
}

SmartFoundItem itemFrom(const QJsonObject &o)
{
    SmartFoundItem i;
    if (auto b = getObject(o, "box"))
        i.box = boxFrom(*b);
    if (auto f = getObject(o, "font"))
        i.font = fontFrom(*f);
    i.text = getText(o, "text");
    i.bl = getNumber(o, "bl");
    i.cf = getNumber(o, "cf");
    return i;
}

template <typename T, typename F> QList<T> listFrom(const QJsonArray &a, const char *key, F &&f)
{
    QList<T> list;
    list.reserve(a.size());
    for (const QJsonValue &v : a) {
        if (!v.isObject())
            wrongType(key);
        list.append(f(v.toObject()));
    }
    return list;
}

std::optional<QByteArray> encode(const auto &record, bool pretty)
{
    try {
        const QJsonObject o = qmFoundToJson(record);
        return QJsonDocument(o).toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("Thrown error: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

std::optional<QJsonObject> parseObject(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qmLog().warning(
            QStringLiteral("Thrown error: %1")
                .arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                             : QStringLiteral("not a JSON object")));
        return std::nullopt;
    }
    return doc.object();
}

} // namespace

QJsonObject qmFoundToJson(const SmartFoundPage &p)
{
    QJsonObject o;
    if (p.size) {
        QJsonObject s;
        putNumber(s, "h", p.size->h);
        putNumber(s, "w", p.size->w);
        o.insert(QLatin1String("size"), s);
    }
    if (p.items) {
        QJsonArray a;
        for (const SmartFoundItem &i : *p.items)
            a.append(toJson(i));
        o.insert(QLatin1String("items"), a);
    }
    if (p.fonts) {
        QJsonArray a;
        for (const SmartFoundFont &f : *p.fonts)
            a.append(toJson(f));
        o.insert(QLatin1String("fonts"), a);
    }
    putNumber(o, "dpi", p.dpi);
    return o;
}

SmartFoundPage qmFoundPageFromJson(const QJsonObject &o)
{
    SmartFoundPage p;
    if (auto s = getObject(o, "size")) {
        SmartFoundSize size;
        size.h = getNumber(*s, "h");
        size.w = getNumber(*s, "w");
        p.size = size;
    }
    if (auto a = getArray(o, "items"))
        p.items = listFrom<SmartFoundItem>(*a, "items", itemFrom);
    if (auto a = getArray(o, "fonts"))
        p.fonts = listFrom<SmartFoundFont>(*a, "fonts", fontFrom);
    p.dpi = getNumber(o, "dpi");
    return p;
}

QJsonObject qmFoundToJson(const SmartFoundDocument &d)
{
    QJsonObject o;
    putText(o, "author", d.author);
    putText(o, "creator", d.creator);
    putText(o, "source", d.source);
    putText(o, "text", d.text);
    if (d.pages) {
        QJsonArray a;
        for (const SmartFoundPage &p : *d.pages)
            a.append(qmFoundToJson(p));
        o.insert(QLatin1String("pages"), a);
    }
    return o;
}

SmartFoundDocument qmFoundDocumentFromJson(const QJsonObject &o)
{
    SmartFoundDocument d;
    d.author = getText(o, "author");
    d.creator = getText(o, "creator");
    d.source = getText(o, "source");
    d.text = getText(o, "text");
    if (auto a = getArray(o, "pages"))
        d.pages = listFrom<SmartFoundPage>(*a, "pages", qmFoundPageFromJson);
    return d;
}

std::optional<SmartFoundPage> SmartFoundPage::from(const QByteArray &jsonData)
{
    auto o = parseObject(jsonData);
    if (!o)
        return std::nullopt;
    try {
        return qmFoundPageFromJson(*o);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("Thrown error: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

std::optional<QByteArray> SmartFoundPage::toData(bool pretty) const
{
    return encode(*this, pretty);
}

QString SmartFoundPage::jsonString(bool pretty) const
{
    auto data = toData(pretty);
    return data ? QString::fromUtf8(*data) : QStringLiteral("{}");
}

std::optional<SmartFoundDocument> SmartFoundDocument::from(const QByteArray &jsonData)
{
    auto o = parseObject(jsonData);
    if (!o)
        return std::nullopt;
    try {
        return qmFoundDocumentFromJson(*o);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("Thrown error: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

std::optional<QByteArray> SmartFoundDocument::toData(bool pretty) const
{
    return encode(*this, pretty);
}

QString SmartFoundDocument::jsonString(bool pretty) const
{
    auto data = toData(pretty);
    return data ? QString::fromUtf8(*data) : QStringLiteral("{}");
}
