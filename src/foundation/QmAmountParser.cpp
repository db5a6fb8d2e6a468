#include "foundation/QmAmountParser.h"

#include "foundation/ZEReceiptParserCurrency.h"
#include "foundation/ZERegex.h"

#include <algorithm>

namespace
{

// Marks that Swiss, Arabic and other writers put between thousands.
bool isGroupingMark(QChar c)
{
    switch (c.unicode()) {
    case u'\'':
    case u'\u2019': // right single quotation mark (Swiss grouping as the locales write it)
    case u'\u2018':
    case u'\u02BC': // modifier letter apostrophe
    case u'\u2032': // prime
    case u'\u066C': // Arabic thousands separator
        return true;
    default:
        return false;
    }
}

// Text outside a number that still belongs to it: a currency code or symbol between the number and
// an accounting bracket ("(EUR 12.00)", "(12,00 €)").
bool isCurrencyFiller(QStringView text)
{
    if (text.size() > 4)
        return false;
    for (const QChar c : text) {
        if (c.isDigit() || c == u'(' || c == u')' || c == u'-' || c == u'+')
            return false;
    }
    return true;
}

} // namespace

std::optional<Decimal> qmReadDecimalNumber(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        // Blanks of every kind (no-break, narrow no-break, thin) and the direction marks that
        // right-to-left locales put around signs and numbers carry no value.
        if (c.isSpace() || c.category() == QChar::Other_Format)
            continue;
        if (c == u'\u2212' || c == u'\u2013' || c == u'\uFE63' || c == u'\uFF0D') // minus signs, en dash
            compact += u'-';
        else if (isGroupingMark(c))
            compact += u'\'';
        else if (c == u'\u066B') // Arabic decimal separator
            compact += u',';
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
    QString sign;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        sign = digits.left(1);
        digits.remove(0, 1);
    }
    // Separators before the first digit are a decimal point only when nothing follows that could
    // be one (",50"); otherwise they belong to the text before ("Fr. 12.50").
    qsizetype lead = 0;
    while (lead < digits.size() && !digits.at(lead).isDigit())
        ++lead;
    if (lead > 0) {
        const QString rest = digits.mid(lead);
        const bool restHasSeparator = rest.contains(u'.') || rest.contains(u',');
        digits = restHasSeparator ? rest : u'.' + rest;
    }
    digits.prepend(sign);
    // The last separator is the decimal point, unless it occurs more than once: "1,234,567" and
    // "1.234.567" are grouped whole numbers.
    const qsizetype lastSeparator = std::max(digits.lastIndexOf(u'.'), digits.lastIndexOf(u','));
    const bool grouped = lastSeparator >= 0 && digits.count(digits.at(lastSeparator)) > 1;
    digits.replace(u',', u'.');
    const qsizetype lastPoint = grouped ? digits.size() : digits.lastIndexOf(u'.');
    if (lastPoint >= 0) {
        QString whole = digits.left(lastPoint);
        whole.remove(u'.');
        digits = whole + digits.mid(lastPoint);
    }
    bool negative = false;
    if (digits.startsWith(u'+')) {
        digits.remove(0, 1);
    } else if (digits.startsWith(u'-')) {
        negative = true;
        digits.remove(0, 1);
    }
    // Accounting brackets "(1,234.00)" and the trailing minus of bank statements "12.345,67-" are
    // negative amounts; a minus followed by digits ("12-15") is a range, not a sign.
    const ZERegexMatch::Range range = m.range(0);
    const qsizetype end = range.location + range.length;
    const QStringView before = QStringView(compact).left(range.location);
    const QStringView after = QStringView(compact).mid(end);
    const qsizetype open = before.lastIndexOf(u'(');
    const qsizetype close = after.indexOf(u')');
    if (open >= 0 && close >= 0 && isCurrencyFiller(before.mid(open + 1))
        && isCurrencyFiller(after.left(close)))
        negative = true;
    if (after.startsWith(u'-') && (after.size() == 1 || !after.at(1).isDigit()))
        negative = true;
    const Decimal value = Decimal::fromString(digits);
    if (value.isNaN())
        return std::nullopt;
    return negative && !value.isZero() ? -value : value;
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
