#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

// Finds currency codes, words and symbols in free text ("€", "$", "£", "¥", "EUR", "euros", "CHF",
// "sFr", "US$", "A$", "DM" ...). Words are found only as whole words ("eur" inside "Feuer" is not
// a currency). "$" stands for the default currency when that is a dollar currency (CAD, AUD, ...)
// and for USD otherwise; "¥" for the default currency when that is a yen or yuan currency and for
// JPY otherwise.
//
// One parser object per scan; it keeps only the most frequent code of its last scan. The tables
// are built once and only read, so separate parser objects may run on any threads.
class ZEReceiptParserCurrency
{
public:
    using Block
        = std::function<void(const QString &text, qsizetype location, qsizetype length, const QString &code)>;

    // One map per mention in text order, with the single key "currencyCode" (the ISO 4217 code,
    // or JSON null when the mention has no code). Afterwards currencyCode() is the most frequent
    // code, the first to reach the top count winning a tie (null when there was no mention).
    // ocr is accepted for callers that scan recognised text and changes nothing.
    QList<QVariantMap> findInText(
        const QString &text, bool ocr, const QString &defaultCurrency, const Block &block = {});

    const QString &currencyCode() const { return m_currencyCode; }

    // The code a single mention stands for (any letter case), or a null text.
    static QString codeForSymbol(const QString &symbol, const QString &defaultCurrency);
    static bool isDollarCurrency(const QString &code);
    static bool isYenCurrency(const QString &code);

private:
    QString m_currencyCode;
};
