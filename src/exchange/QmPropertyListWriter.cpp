/*
 * Turns a QVariant tree into XML property list text. write() calls itself for maps and lists,
 * appending to one shared buffer with a tab more per level, and stops at the first value it cannot
 * express. qmPropertyListXML() adds the header and footer, and hands out either the whole text or
 * none.
 */
#include "exchange/QmPropertyListWriter.h"

#include "foundation/Decimal.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

namespace
{

// Keys and texts both pass through here, since a bare ampersand or angle bracket would break the
// XML.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// On failure the buffer is left half written and error holds the reason, so the caller must
// discard the buffer. error must not be null.
bool write(const QVariant &value, QByteArray &out, int depth, QString *error)
{
    const QByteArray indent(depth, '\t');
    const int type = value.typeId();
    // Decimal is a custom type without a constant type id, so it cannot be a case of the switch.
    if (value.metaType() == QMetaType::fromType<Decimal>()) {
        const Decimal d = value.value<Decimal>();
        if (d.isNaN()) {
            *error = QStringLiteral("NaN cannot be written");
            return false;
        }
        out += indent + "<real>" + d.toString().toLatin1() + "</real>\n";
        return true;
    }
    switch (type) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out += indent + "<dict>\n";
        for (auto it = map.begin(); it != map.end(); ++it) {
            out += indent + "\t<key>" + escaped(it.key()) + "</key>\n";
            // Each level puts its key in front while returning, which gives a path such as
            // "amounts: gross: NaN cannot be written". Lists add no position.
            if (!write(it.value(), out, depth + 1, error)) {
                *error = it.key() + QStringLiteral(": ") + *error;
                return false;
            }
        }
        out += indent + "</dict>\n";
        return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        out += indent + "<array>\n";
        for (const QVariant &e : value.toList())
            if (!write(e, out, depth + 1, error))
                return false;
        out += indent + "</array>\n";
        return true;
    }
    case QMetaType::QString:
        out += indent + "<string>" + escaped(value.toString()) + "</string>\n";
        return true;
    case QMetaType::Bool:
        out += indent + (value.toBool() ? "<true/>\n" : "<false/>\n");
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        out += indent + "<integer>" + value.toString().toLatin1() + "</integer>\n";
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits let a double be read back exactly; 0.1 is written as
        // 0.10000000000000001.
        out += indent + "<real>" + QByteArray::number(value.toDouble(), 'g', 17) + "</real>\n";
        return true;
    case QMetaType::QDateTime:
        out += indent + "<date>" + value.toDateTime().toUTC().toString(Qt::ISODate).toLatin1() + "</date>\n";
        return true;
    case QMetaType::QByteArray:
        out += indent + "<data>" + value.toByteArray().toBase64() + "</data>\n";
        return true;
    default:
        *error = type == QMetaType::Nullptr || !value.isValid()
            ? QStringLiteral("a null value cannot be written")
            : QStringLiteral("unsupported value of type %1").arg(value.typeName());
        return false;
    }
}

} // namespace

std::optional<QByteArray> qmPropertyListXML(const QVariant &value, QString *error)
{
    QString reason;
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // write() always gets a place for its reason, even when the caller passed no error pointer.
    if (!write(value, out, 0, &reason)) {
        if (error)
            *error = QStringLiteral("Property list: ") + reason;
        return std::nullopt;
    }
    out += "</plist>\n";
    return out;
}
