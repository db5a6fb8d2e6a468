#include "foundation/QmAmountParser.h"

#include "foundation/ZEReceiptParserCurrency.h"
#include "foundation/ZERegex.h"

std::optional<Decimal> qmReadDecimalNumber(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        if (c == u'\u2212' || c == u'\u2013') // minus sign, en dash
            compact += u'-';
        else if (c == u'\u2019' || c == u'\u02BC') // typographic apostrophes of Swiss grouping
            compact += u'\'';
        else if (c.isDigit())
            compact += QChar(u'0' + c.digitValue()); // other scripts' digits
        else
            compact += c;
    }
    if (compact.isEmpty())
        return std::nullopt;
    static const ZERegex number
        = ZERegex::regexWithPattern(QStringLiteral(R"([\+\-]?[\'\,\.]*[0-9](?:[0-9\'\,\.]*[0-9])?)"));
    const ZERegexMatch m = number.firstMatchInString(compact);
    if (!m.isValid())
        return std::nullopt;
    QString digits = m.stringValue();
    digits.remove(u'\'');
    digits.replace(u',', u'.');
    const qsizetype lastPoint = digits.lastIndexOf(u'.');
    if (lastPoint >= 0) {
        QString whole = digits.left(lastPoint);
        whole.remove(u'.');
        digits = whole + digits.mid(lastPoint);
    }
    if (digits.startsWith(u'+'))
        digits.remove(0, 1);
    const Decimal value = Decimal::fromString(digits);
    if (value.isNaN())
        return std::nullopt;
    return value;
}

std::optional<QmAmountInText> qmReadAmountWithCurrency(const QString &text, const QString &defaultCurrency)
{
    const std::optional<Decimal> value = qmReadDecimalNumber(text);
    if (!value)
        return std::nullopt;
    ZEReceiptParserCurrency parser;
    const QList<QVariantMap> hits = parser.findInText(text, false, defaultCurrency);
    QmAmountInText result { *value, QString() };
    if (!hits.isEmpty()) {
        const QVariant code = hits.first().value(QStringLiteral("currencyCode"));
        if (code.typeId() == QMetaType::QString)
            result.currencyCode = code.toString();
    }
    return result;
}
