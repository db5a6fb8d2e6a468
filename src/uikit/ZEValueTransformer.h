#pragma once

#include "foundation/Decimal.h"
#include "foundation/ZENumberFormat.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// What the transformers read from their surroundings; tests and the application replace it.
// Thread: set it at start-up (or in a test) before transformers run; reads are guarded.
class ZETransformerEnvironment
{
public:
    // Locale for separators and date formats; default the system locale.
    static QLocale locale();
    static void setLocale(const QLocale &locale);
    // Today's date for relative dates and year guessing; default the system clock.
    static QDate today();
    static void setTodayProvider(std::function<QDate()> provider);
    static void reset();
};

// A named, stateless conversion between a stored value and what a screen shows, optionally
// reversible (the user's text back to a value). Values travel as QVariant: amounts as Decimal,
// dates as QDate or QDateTime, texts as QString; "no value" is an invalid QVariant.
//
// Thread: every transformer may be used from any thread at once (they hold no mutable state);
// the registry is guarded.
class ZEValueTransformer
{
public:
    virtual ~ZEValueTransformer() = default;

    virtual QString name() const = 0;
    virtual QVariant transformedValue(const QVariant &value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    // Invalid QVariant when the text cannot be read or the transformer is not reversible.
    virtual QVariant reverseTransformedValue(const QVariant &value) const;

    // The registry by name. Registering under a taken name replaces the old transformer.
    static void setValueTransformer(
        std::shared_ptr<const ZEValueTransformer> transformer, const QString &name);
    static std::shared_ptr<const ZEValueTransformer> valueTransformerForName(const QString &name);
    // Registers one instance of every transformer of the family under its class name. Idempotent.
    static void registerDefaultTransformers();

    // Class-level shorthand: T().transformedValue(value).
    template <class T> static QVariant transform(const QVariant &value)
    {
        return T().transformedValue(value);
    }
};

// Reads the number in a user's text with the foundation's amount reader (qmReadDecimalNumber):
// "1 234,50", "CHF 1'200.00", "1.234,56" and "1,234.56" all read exactly, and so does every text
// that the number transformers write in any locale. NaN when there is no number.
Decimal qmDecimalFromHumanText(const QString &text);
// Any value as a Decimal (Decimal, integers, doubles through their shortest text, texts as
// written with "."); NaN when it is none of these.
Decimal qmDecimalFromVariant(const QVariant &value);

class ZEDecimalTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEDecimalTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override;
    virtual QString myFormatString() const { return QStringLiteral("#,##0.00"); }

protected:
    virtual const ZENumberFormat &numberFormat() const;
};

class ZEExchangeTransformer : public ZEDecimalTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEExchangeTransformer"); }
    QString myFormatString() const override { return QStringLiteral("#,##0.00000"); }

protected:
    const ZENumberFormat &numberFormat() const override;
};

class ZEAmountTransformer : public ZEDecimalTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEAmountTransformer"); }
};

// Forward: a map is replaced by its "value" entry. Reverse: the number, or a map with "value"
// and "currencyCode" when the text names a currency ("EUR 12,50", "12.50 €").
class ZEAmountMagicTransformer : public ZEAmountTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEAmountMagicTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

// Forward: the current library's currency, a no-break space, then the amount text.
class ZEAmountDefaultCurrencyTransformer : public ZEAmountTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEAmountDefaultCurrencyTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
};

// 0.19 shows as "19.00%"; the text "19" reads 0.19.
class ZEPercentTransformer : public ZEDecimalTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEPercentTransformer"); }
    QVariant reverseTransformedValue(const QVariant &value) const override;
    QString myFormatString() const override { return QStringLiteral("0.00%;0.00%;-0.00%"); }

protected:
    const ZENumberFormat &numberFormat() const override;
};

// Medium date, with today, yesterday and tomorrow named.
class ZERelativeDateTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZERelativeDateTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
};

// Short date forward, in the locale's own pattern (a two-digit year of a year-first pattern written in
// full): the order of day and month is always the one a reader of the interface language expects, so a
// month-first library never shows 5 June as "06.05.18" under German. Reverse reads "today"/"heute",
// "yesterday"/"gestern" and dates with month names (the foundation's human-date reader, then the
// locale's long date), numeric day/month/year in the order the field shows them (the locale's; the
// library's month-first setting only where the locale writes the month in letters, as C does),
// year-first numbers ("2024/3/4"), digits of any script, and answers the start of the day as a local
// QDateTime. A day the month does not have is no date.
class ZEShortDateTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEShortDateTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override;
    // The reading rules with explicit inputs (the reverse transformation passes the environment).
    static QDate dateFromText(
        const QString &text, bool monthFirst, const QDate &today, const QLocale &locale);
};

// Full date with long time; reverse as the short date (it reads the locale's long date back).
class ZELongDateTransformer : public ZEShortDateTransformer
{
public:
    QString name() const override { return QStringLiteral("ZELongDateTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
};

class ZEUppercaseTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEUppercaseTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
};

class ZEStringTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEStringTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
};

class ZEIntegerNumberTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEIntegerNumberTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
    // qint64; 0 when the text holds no integer.
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

class ZEYESTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEYESTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
};

class ZENOTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZENOTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
};

// Upper-cased without blanks of any kind (also no-break and narrow spaces) or invisible format
// characters; reverse answers the empty text for an IBAN that fails the check.
class ZEIBANTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZEIBANTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override;
};
