#pragma once

#include "foundation/QmError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <optional>

// Thrown when a value cannot be decoded into or encoded from a QmAnyCodable.
class QmAnyCodableError : public QmError
{
public:
    enum Code {
        DataCorrupted = 1, // decoding: no kind fits
        InvalidValue = 2,  // encoding: the held value is of an unsupported kind
    };
    QmAnyCodableError(Code code, QString codingPath, QString description, QVariant value = {})
        : QmError(QStringLiteral("QmAnyCodable"), code, codingPath.isEmpty() ? description : codingPath + QLatin1String(": ") + description),
          m_codingPath(std::move(codingPath)), m_description(std::move(description)), m_value(std::move(value))
    {
    }
    // Keys and indices joined by "." from the top value down to the failing one; empty at the top.
    const QString &codingPath() const noexcept { return m_codingPath; }
    // "Unsupported type" (decoding) or "Unsupported type: <type name>" (encoding).
    const QString &description() const noexcept { return m_description; }
    // The value that failed to encode; invalid for decoding errors.
    const QVariant &value() const noexcept { return m_value; }

private:
    QString m_codingPath;
    QString m_description;
    QVariant m_value;
};

// One free-form JSON-like value inside an otherwise typed record (transaction values, pending
// changes, history values). The held value is one of the in-memory JSON kinds of QmJSON.h:
//   null marker (QVariant::fromValue(nullptr)), QString, qint64 (also int and short, widened when
//   encoded), double, Decimal (exact numbers with a fraction, and integers beyond qint64), bool,
//   QVariantMap and QVariantList of plain values (not of wrappers).
// Any other value can be held but fails to encode. A plain value type without equality; safe to
// copy between threads.
class QmAnyCodable
{
public:
    // The null marker.
    QmAnyCodable();
    // Holds value unchanged; an invalid QVariant (an empty optional) becomes the null marker.
    QmAnyCodable(QVariant value);
    // An optional is unwrapped completely: nothing gives the null marker.
    template <typename T> QmAnyCodable(const std::optional<T> &value)
        : QmAnyCodable(value ? QmAnyCodable(*value) : QmAnyCodable())
    {
    }
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, QVariant> && !std::is_same_v<std::decay_t<T>, QmAnyCodable>)
    QmAnyCodable(const T &value) : QmAnyCodable(QVariant::fromValue(value))
    {
    }

    const QVariant &value() const noexcept { return m_value; }
    bool isNull() const;

    // Decodes a parsed JSON value (qmJSONParse). Texts, booleans and null keep their kind; an
    // integer, or an exact number without fraction that fits qint64 ("5.0", "1e3"), becomes
    // qint64; any other number stays an exact Decimal; other numeric kinds (double, int) are
    // taken as they are. Maps and lists are decoded element by element into plain values.
    // Throws QmAnyCodableError(DataCorrupted, "Unsupported type") with the path of the outermost
    // value when any part fits no kind; nothing is kept of a partial result.
    [[nodiscard]] static QmAnyCodable decode(const QVariant &json, const QString &codingPath = {});
    // Parses JSON text and decodes it; a text that is not JSON throws DataCorrupted too.
    [[nodiscard]] static QmAnyCodable fromJSON(QByteArrayView text);

    // The held value as a plain JSON value for qmJSONString: int and short widened to qint64,
    // none inside maps and lists as null. Throws QmAnyCodableError(InvalidValue,
    // "Unsupported type: <name>") for any other kind (dates, float, unsigned or 8-bit integers,
    // maps with keys that are not texts), with the path of the failing element.
    [[nodiscard]] QVariant encode(const QString &codingPath = {}) const;
    // The JSON text of encode().
    [[nodiscard]] QByteArray toJSON() const;

private:
    QVariant m_value;
};
