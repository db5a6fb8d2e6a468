/*
 * Scans text with one regular expression built from a symbol table and turns each hit into a
 * currency code, counting which code comes up most. The alternatives of the expression are the
 * table's own keys, so a new symbol needs only a table row. codeForSymbol settles the two
 * ambiguous signs by the default currency before it turns to the table. The tables are shared and
 * only read after first use, while the most frequent code sits in the parser object and is
 * replaced by each scan.
 */
#include "foundation/ZEReceiptParserCurrency.h"

#include "foundation/ZERegex.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace
{

// Members are initialised in the order of their declaration, so symbols has to stay before
// expression, which is built from it.
struct Tables {
    QHash<QString, QString> symbols;
    QSet<QString> dollar;
    QSet<QString> yen;
    ZERegex expression;

    // Keys must be lower case, because codeForSymbol lower-cases a mention before the lookup; a
    // key with a capital letter would never be found.
    static QHash<QString, QString> buildSymbols()
    {
        return {
            { QStringLiteral("$"), QStringLiteral("USD") },
            { QStringLiteral("$a"), QStringLiteral("AUD") },
            { QStringLiteral("a$"), QStringLiteral("AUD") },
            { QStringLiteral("au$"), QStringLiteral("AUD") },
            { QStringLiteral("aud"), QStringLiteral("AUD") },
            { QStringLiteral("chf"), QStringLiteral("CHF") },
            { QStringLiteral("dm"), QStringLiteral("DEM") },
            { QStringLiteral("eur"), QStringLiteral("EUR") },
            { QStringLiteral("euro"), QStringLiteral("EUR") },
            { QStringLiteral("euros"), QStringLiteral("EUR") },
            { QStringLiteral("gbp"), QStringLiteral("GBP") },
            { QStringLiteral("sfr"), QStringLiteral("CHF") },
            { QStringLiteral("us$"), QStringLiteral("USD") },
            { QStringLiteral("usd"), QStringLiteral("USD") },
            { QStringLiteral("£"), QStringLiteral("GBP") },
            { QStringLiteral("¥"), QStringLiteral("JPY") },
            { QStringLiteral("€"), QStringLiteral("EUR") },
        };
    }

    static ZERegex buildExpression(const QHash<QString, QString> &symbols)
    {
        // QHash returns its keys in no defined order, so equal lengths are sorted by text to give
        // the same pattern in each run. At one position the engine takes the first alternative
        // that fits: "$a" has to stand before "$", or the "A" of "$A" would never be looked at.
        QStringList keys = symbols.keys();
        // A fixed order: longer symbols first, so "us$" wins over "$" where both could match.
        std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
            return a.size() != b.size() ? a.size() > b.size() : a < b;
        });
        QStringList alternatives;
        for (const QString &key : keys) {
            QString e;
            for (const QChar c : key) {
                // ASCII signs such as "$" are pattern syntax and need a backslash. Letters must
                // not get one, since a backslash gives many of them a meaning of their own.
                if (c.unicode() < 128 && !c.isLetterOrNumber())
                    e += u'\\';
                e += c;
            }
            // Only a neighbouring letter blocks a longer symbol, so "5eur" and "US$5" match while
            // "Feuer" does not. A one-character sign has no such condition and is found even
            // between letters.
            alternatives.append(
                key.size() == 1 ? e : QStringLiteral("(?<![[:alpha:]])%1(?![[:alpha:]])").arg(e));
        }
        return ZERegex(u'(' + alternatives.join(u'|') + u')');
    }

    Tables()
        : symbols(buildSymbols())
        , dollar({ QStringLiteral("ARS"), QStringLiteral("AUD"), QStringLiteral("BBD"), QStringLiteral("BMD"),
              QStringLiteral("BND"), QStringLiteral("BRL"), QStringLiteral("BSD"), QStringLiteral("BZD"),
              QStringLiteral("CAD"), QStringLiteral("CLP"), QStringLiteral("COP"), QStringLiteral("CUC"),
              QStringLiteral("CUP"), QStringLiteral("DOP"), QStringLiteral("FJD"), QStringLiteral("GYD"),
              QStringLiteral("HKD"), QStringLiteral("JMD"), QStringLiteral("KID"), QStringLiteral("KYD"),
              QStringLiteral("LRD"), QStringLiteral("MXN"), QStringLiteral("NAD"), QStringLiteral("NIO"),
              QStringLiteral("NZD"), QStringLiteral("SBD"), QStringLiteral("SGD"), QStringLiteral("SRD"),
              QStringLiteral("TTD"), QStringLiteral("TVD"), QStringLiteral("TWD"), QStringLiteral("USD"),
              QStringLiteral("UYU"), QStringLiteral("XCD"), QStringLiteral("ZWL") })
        , yen({ QStringLiteral("JPY"), QStringLiteral("CNY"), QStringLiteral("CNH"), QStringLiteral("RMB") })
        , expression(buildExpression(symbols))
    {
    }
};

const Tables &tables()
{
    static const Tables instance;
    return instance;
}

} // namespace

bool ZEReceiptParserCurrency::isDollarCurrency(const QString &code)
{
    return tables().dollar.contains(code.toUpper());
}

bool ZEReceiptParserCurrency::isYenCurrency(const QString &code)
{
    return tables().yen.contains(code.toUpper());
}

// Only the bare "$" and "¥" follow the default currency: "$" with "cad" gives "CAD", with "EUR" it
// gives "USD" from the table, and "US$" gives "USD" whatever the default is.
QString ZEReceiptParserCurrency::codeForSymbol(const QString &symbol, const QString &defaultCurrency)
{
    const QString key = symbol.toLower();
    const QString fallback = defaultCurrency.toUpper();
    if (key == u"$" && isDollarCurrency(fallback))
        return fallback;
    if (key == u"¥" && isYenCurrency(fallback))
        return fallback;
    return tables().symbols.value(key);
}

QList<QVariantMap> ZEReceiptParserCurrency::findInText(
    const QString &text, bool ocr, const QString &defaultCurrency, const Block &block)
{
    Q_UNUSED(ocr);
    QList<QVariantMap> result;
    QHash<QString, int> counts;
    int best = 0;
    QString bestCode;
    tables().expression.enumerateMatchesInString(text, [&](const ZERegexMatch &m, bool &) {
        const QString found = m.stringValue();
        if (found.isEmpty())
            return;
        const QString code = codeForSymbol(found, defaultCurrency);
        if (!code.isEmpty()) {
            const int count = ++counts[code];
            // Strictly greater, so a later code must overtake and not just draw level. In "€ $ $
            // €" USD reaches 2 first and stays when EUR gets there too.
            if (count > best) {
                best = count;
                bestCode = code;
            }
        }
        // The callback runs during the scan, when currencyCode() still holds the result of the
        // scan before.
        if (block)
            block(text, m.range().location, m.range().length, code);
        result.append(QVariantMap { { QStringLiteral("currencyCode"),
            code.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(code) } });
    });
    // Set even when nothing was found, which clears the code of an earlier scan.
    m_currencyCode = bestCode;
    return result;
}
