#include "uikit/ZEValueTransformer.h"

#include "foundation/QmLibraryProvider.h"
#include "uikit/ZETextField.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFocusEvent>
#include <QKeyEvent>

#include <gtest/gtest.h>

// A field shows the forward text and reads it back when the user leaves it, also when the user only
// tabbed through: every reversible transformer must read its own output back in every locale.

namespace
{

// Besides the usual ones: narrow and plain no-break spaces, typographic apostrophes, Arabic and
// Persian separators, minus signs with direction marks, native digits of several scripts,
// year-first dates with two-digit years ("24. 3. 4.") and dates with literal text ("4.03.24 г.").
const char *const kLocales[] = { "de_DE", "de_CH", "fr_FR", "fr_CH", "en_US", "en_IN", "ar_EG", "zh_CN",
    "ja_JP", "sv_SE", "fi_FI", "fa_IR", "ps_AF", "he_IL", "hi_IN", "bn_BD", "ne_NP", "my_MM", "dz_BT",
    "ko_KR", "hu_HU", "bg_BG", "sr_RS", "en_ZA" };

Decimal dec(const char *text)
{
    return Decimal::fromUtf8(text);
}

// Visible form of a text for failure messages (separators of other scripts as code points).
std::string shown(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += c.unicode() < 128 ? QString(c)
                                 : QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return out.toStdString();
}

struct Kind {
    QList<QVariant> values;
    // What the reverse must give for a value (the value as the forward rounded it).
    std::function<QVariant(const QVariant &)> expected;
    std::function<bool(const QVariant &, const QVariant &)> same;
};

Kind amounts(int places, bool percent = false)
{
    QList<QVariant> values;
    for (const char *text :
        { "0", "2.345", "1234.5", "-1234.5", "1234567.891", "0.07", "-0.5", "99999999.99", "1000", "0.19" })
        values.append(QVariant::fromValue(dec(text)));
    return Kind {
        values,
        [places, percent](const QVariant &v) {
            const Decimal d = v.value<Decimal>();
            if (percent)
                return QVariant::fromValue(
                    (d * Decimal(100)).rounded(places, Decimal::RoundingMode::HalfEven) / Decimal(100));
            return QVariant::fromValue(d.rounded(places, Decimal::RoundingMode::HalfEven));
        },
        [](const QVariant &a, const QVariant &b) {
            return a.userType() == qMetaTypeId<Decimal>() && a.value<Decimal>() == b.value<Decimal>();
        },
    };
}

QHash<QString, Kind> kinds()
{
    QHash<QString, Kind> k;
    k.insert(QStringLiteral("ZEDecimalTransformer"), amounts(2));
    k.insert(QStringLiteral("ZEAmountTransformer"), amounts(2));
    k.insert(QStringLiteral("ZEAmountMagicTransformer"), amounts(2));
    k.insert(QStringLiteral("ZEAmountDefaultCurrencyTransformer"), amounts(2));
    k.insert(QStringLiteral("ZEExchangeTransformer"), amounts(5));
    k.insert(QStringLiteral("ZEPercentTransformer"), amounts(2, true));
    k.insert(QStringLiteral("ZEIntegerNumberTransformer"),
        Kind {
            { qint64(0), qint64(42), qint64(-7), qint64(1234567) },
            [](const QVariant &v) { return v; },
            [](const QVariant &a, const QVariant &b) { return a.toLongLong() == b.toLongLong(); },
        });
    const Kind days {
        { QDate(2024, 3, 4), QDate(2024, 12, 24), QDate(2000, 1, 1), QDate(1999, 12, 31), QDate(2031, 7, 9),
            QDateTime(QDate(2024, 11, 5), QTime(23, 30)) },
        [](const QVariant &v) {
            return QVariant(v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate());
        },
        [](const QVariant &a, const QVariant &b) {
            return a.typeId() == QMetaType::QDateTime && a.toDateTime() == b.toDate().startOfDay();
        },
    };
    k.insert(QStringLiteral("ZEShortDateTransformer"), days);
    k.insert(QStringLiteral("ZELongDateTransformer"), days);
    k.insert(QStringLiteral("ZEIBANTransformer"),
        Kind {
            { QStringLiteral("DE89370400440532013000"), QStringLiteral("CH9300762011623852957"),
                QStringLiteral("FR1420041010050500013M02606") },
            [](const QVariant &v) { return v; },
            [](const QVariant &a, const QVariant &b) { return a.toString() == b.toString(); },
        });
    return k;
}

const char *const kReversible[]
    = { "ZEAmountTransformer", "ZEAmountMagicTransformer", "ZEAmountDefaultCurrencyTransformer",
          "ZEIBANTransformer", "ZEDecimalTransformer", "ZEExchangeTransformer", "ZEPercentTransformer",
          "ZEIntegerNumberTransformer", "ZEShortDateTransformer", "ZELongDateTransformer" };

class FakeLibrary : public QmLibraryProvider
{
public:
    explicit FakeLibrary(bool mdy)
        : m_mdy(mdy)
    {
    }
    QString currency() const override { return QStringLiteral("CHF"); }
    QVariant sharedSetting(const QString &key) const override
    {
        return key == QLatin1String("sFeatureDateFormatMDY") ? QVariant(m_mdy) : QVariant();
    }

private:
    bool m_mdy;
};

// No library, a day-first library and a month-first one: the date order may differ from the
// locale's, and the field must still read back what it shows.
enum class Library { None, DayFirst, MonthFirst };

void install(Library library)
{
    if (library == Library::None) {
        qmSetLibraryProviderHook({});
        return;
    }
    auto provider = std::make_shared<FakeLibrary>(library == Library::MonthFirst);
    qmSetLibraryProviderHook([provider] { return provider; });
}

} // namespace

TEST(TransformerRoundTrip, EveryReversibleTransformerReadsItsOwnOutputInEveryLocale)
{
    ZEValueTransformer::registerDefaultTransformers();
    const QHash<QString, Kind> table = kinds();
    for (const char *name : kReversible) {
        const auto transformer = ZEValueTransformer::valueTransformerForName(QString::fromLatin1(name));
        ASSERT_TRUE(transformer) << name;
        ASSERT_TRUE(transformer->allowsReverseTransformation()) << name;
        ASSERT_TRUE(table.contains(QString::fromLatin1(name))) << name;
        const Kind &kind = table.value(QString::fromLatin1(name));
        for (const Library library : { Library::None, Library::DayFirst, Library::MonthFirst }) {
            install(library);
            for (const char *localeName : kLocales) {
                ZETransformerEnvironment::setLocale(QLocale(QString::fromLatin1(localeName)));
                for (const QVariant &value : kind.values) {
                    const QString text = transformer->transformedValue(value).toString();
                    const QVariant back = transformer->reverseTransformedValue(text);
                    EXPECT_TRUE(kind.same(back, kind.expected(value)))
                        << name << " in " << localeName << " (library " << int(library)
                        << "): " << value.toString().toStdString() << " -> " << shown(text) << " -> "
                        << back.toString().toStdString();
                }
            }
        }
    }
    install(Library::None);
    ZETransformerEnvironment::reset();
}

// What users paste: IBANs from documents with no-break, narrow or zero-width spaces, in lower case.
TEST(TransformerRoundTrip, IbanDropsEveryKindOfSpaceAndUpperCases)
{
    ZEIBANTransformer iban;
    const QString expected = QStringLiteral("DE89370400440532013000");
    for (const char16_t *text :
        { u"de89 3704 0044 0532 0130 00", u"DE89\u00A03704\u00A00044\u00A00532\u00A00130\u00A000",
            u"de89\u202F3704\u202F0044\u202F0532\u202F0130\u202F00",
            u"DE89\u20093704\u20090044 0532\t0130\n00", u"\u200BDE8937040044\u200B0532013000\uFEFF",
            u"\u3000de89370400440532013000\u3000" }) {
        const QString typed = QString::fromUtf16(text);
        EXPECT_EQ(iban.reverseTransformedValue(typed).toString(), expected) << shown(typed);
        EXPECT_EQ(iban.transformedValue(typed).toString(), expected) << shown(typed);
    }
    EXPECT_EQ(iban.reverseTransformedValue(QStringLiteral("de89\u00A03704 0044 0532 0130 01")).toString(),
        QString());
}

// Tabbing through an amount field ends its editing: the amount must stay what it was.
TEST(TransformerRoundTrip, AmountFieldKeepsItsAmountWhenOnlyTabbedThrough)
{
    for (const char *localeName : { "fr_FR", "de_CH", "ar_EG" }) {
        ZETransformerEnvironment::setLocale(QLocale(QString::fromLatin1(localeName)));
        ZETextField field;
        field.setValueTransformer(std::make_shared<ZEAmountTransformer>());
        field.setValue(QVariant::fromValue(dec("1234.5")));
        QVariant edited;
        QObject::connect(&field, &ZETextField::valueEdited, [&](const QVariant &v) { edited = v; });
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(&field, &in);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(&field, &out);
        EXPECT_FALSE(edited.isValid()) << localeName << ": tabbing through stores nothing";
        // The shown text reads back as the same amount when the user commits it as it stands.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&field, &enter);
        EXPECT_EQ(edited.value<Decimal>(), dec("1234.50")) << localeName << ": " << shown(field.text());
    }
    ZETransformerEnvironment::reset();
}
