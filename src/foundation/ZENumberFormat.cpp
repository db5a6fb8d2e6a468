#include "foundation/ZENumberFormat.h"

#include <QStringList>

ZENumberFormat::ZENumberFormat(const QString &pattern)
    : m_pattern(pattern)
{
    const QStringList parts = pattern.split(QLatin1Char(';'));
    m_positive = parsePart(parts.value(0));
    if (parts.size() >= 3) {
        m_zero = parsePart(parts.at(1));
        m_hasZero = true;
        m_negative = parsePart(parts.at(2));
        m_hasNegative = true;
    } else if (parts.size() == 2) {
        m_negative = parsePart(parts.at(1));
        m_hasNegative = true;
    }
}

ZENumberFormat::Part ZENumberFormat::parsePart(const QString &text)
{
    Part part;
    int first = -1, last = -1;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('#') || c == QLatin1Char('0') || c == QLatin1Char(',')
            || c == QLatin1Char('.')) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0) {
        part.prefix = text;
        return part;
    }
    part.prefix = text.left(first);
    part.suffix = text.mid(last + 1);
    if (part.prefix.contains(QLatin1Char('-'))) {
        part.explicitSign = true;
        part.prefix.remove(QLatin1Char('-'));
    }
    part.percent = part.prefix.contains(QLatin1Char('%')) || part.suffix.contains(QLatin1Char('%'));
    const QString body = text.mid(first, last - first + 1);
    const int point = body.indexOf(QLatin1Char('.'));
    const QString integer = point >= 0 ? body.left(point) : body;
    const QString fraction = point >= 0 ? body.mid(point + 1) : QString();
    part.minInteger = int(integer.count(QLatin1Char('0')));
    const int comma = int(integer.lastIndexOf(QLatin1Char(',')));
    part.grouping = comma >= 0 ? int(integer.size()) - comma - 1 : 0;
    part.minFraction = int(fraction.count(QLatin1Char('0')));
    part.maxFraction = int(fraction.count(QLatin1Char('0')) + fraction.count(QLatin1Char('#')));
    return part;
}

QString ZENumberFormat::formatPart(
    const Part &part, const Decimal &value, const QLocale &locale, bool negative) const
{
    std::string digits;
    value.abs().appendTo(digits);
    std::string integer = digits, fraction;
    if (const auto dot = digits.find('.'); dot != std::string::npos) {
        integer = digits.substr(0, dot);
        fraction = digits.substr(dot + 1);
    }
    if (integer == "0" && part.minInteger == 0)
        integer.clear();
    while (int(integer.size()) < part.minInteger)
        integer.insert(integer.begin(), '0');
    while (int(fraction.size()) < part.minFraction)
        fraction.push_back('0');

    QString out;
    out.reserve(int(integer.size() + fraction.size()) + 8);
    if (negative)
        out += locale.negativeSign();
    QString prefix = part.prefix;
    prefix.replace(QLatin1Char('%'), locale.percent());
    out += prefix;
    const QString group = locale.groupSeparator();
    const int n = int(integer.size());
    for (int i = 0; i < n; ++i) {
        if (part.grouping > 0 && i > 0 && (n - i) % part.grouping == 0)
            out += group;
        out += QLatin1Char(integer[i]);
    }
    if (!fraction.empty()) {
        out += locale.decimalPoint();
        out += QLatin1String(fraction.data(), qsizetype(fraction.size()));
    }
    QString suffix = part.suffix;
    suffix.replace(QLatin1Char('%'), locale.percent());
    out += suffix;
    return out;
}

QString ZENumberFormat::format(const Decimal &value, const QLocale &locale) const
{
    if (value.isNaN())
        return {};
    const Part &base = m_positive;
    Decimal scaled = base.percent ? value * Decimal(100) : value;
    const Decimal rounded = scaled.rounded(base.maxFraction, Decimal::RoundingMode::HalfEven);
    if (rounded.isZero())
        return formatPart(m_hasZero ? m_zero : m_positive, rounded, locale, false);
    if (rounded.isNegative()) {
        if (m_hasNegative) {
            // The negative part writes its own sign (or none).
            return formatPart(m_negative, rounded, locale, m_negative.explicitSign);
        }
        return formatPart(m_positive, rounded, locale, true);
    }
    return formatPart(m_positive, rounded, locale, false);
}

QString qmAmountDisplayString(const Decimal &value, const QLocale &locale)
{
    static const ZENumberFormat format(QStringLiteral("#,##0.00"));
    return format.format(value, locale);
}
