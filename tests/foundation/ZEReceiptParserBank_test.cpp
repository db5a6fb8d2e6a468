/*
 * Checks the IBAN helpers with literal account numbers. validateIBAN is run over one table of
 * accepted and refused texts, and the functions for cleaning, grouping, country length and
 * remainder are then checked one by one. A text has to pass several tests to be valid: a known
 * country, that country's length, letters and digits in the right places, and a remainder of 1.
 */
#include "foundation/ZEReceiptParserBank.h"

#include <gtest/gtest.h>

TEST(ZEReceiptParserBank, ValidityTable)
{
    // DE88 instead of DE89 changes only the check digits. They end the number that is divided by
    // 97, so it falls by one and the remainder is 0, not 1.
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        { "DE89370400440532013000", true },
        { "de89 3704 0044 0532 0130 00", true }, // typed in lower case with blanks
        { "DE89-3704-0044-0532-0130-00", true },
        { "GB29NWBK60161331926819", true },
        { "CH9300762011623852957", true },
        { "FR1420041010050500013M02606", true },
        { "NO9386011117947", true },
        { "MT84MALT011000012345MTLCAST001S", true },
        { "CR05015202001026284066", true }, // Costa Rica has 22 characters since 2017
        { "CR0515202001026284066", false }, // the 21 of old tables
        { "BI4210000100010000332045181", true }, // Burundi: 27 in the registry, not 16
        { "BI42100001000100", false },
        { "DJ2100010000000154000100186", true }, // countries the registry added
        { "FK88SC123456789012", true },
        { "HN88CABF00000000000250005469", true },
        { "LY83002048000020100120361", true },
        { "MN121234123456789123", true },
        { "NI45BAPR00000013000003558124", true },
        { "OM810180000001299123456", true },
        { "RU0304452522540817810538091310419", true },
        { "SD2129010501234001", true },
        { "SO211000001001000100141", true },
        { "YE15CBYE0001018861234567891234", true },
        { "HN88CABF0000000000025000546", false }, // one short
        { "FK8812123456789012", false }, // digits where the registry wants letters
        { "DE88370400440532013000", false }, // wrong check digits
        { "DE8937040044053201300", false }, // one character short
        { "DE893704004405320130000", false }, // one too many
        { "US64SVBKUS6S3300958879", false }, // no IBAN country
        { "GB29NWBK6016133192681X", false }, // a letter where the registry wants digits
        { "NL91ABNA0417164300", true },
        { "NL91ABNA041716430'", false },
        { "DE89370400440532013000\"); IBAN.isValid = 1; (\"", false },
        { "", false },
        { "DE", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZEReceiptParserBank::validateIBAN(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(ZEReceiptParserBank, Formats)
{
    // Outer blanks, inner blanks and hyphens and the lower case all go; printFormat sets its own
    // blanks after every four characters, so 22 characters end in a group of two.
    EXPECT_EQ(ZEReceiptParserBank::electronicFormat(QStringLiteral(" de89 3704-0044 0532 0130 00 ")),
        QStringLiteral("DE89370400440532013000"));
    EXPECT_EQ(ZEReceiptParserBank::printFormat(QStringLiteral("de89370400440532013000")),
        QStringLiteral("DE89 3704 0044 0532 0130 00"));
    EXPECT_EQ(ZEReceiptParserBank::ibanLength(QStringLiteral("de")), 22);
    // A country without IBANs has length 0.
    EXPECT_EQ(ZEReceiptParserBank::ibanLength(QStringLiteral("US")), 0);
    EXPECT_EQ(ZEReceiptParserBank::ibanLength(QStringLiteral("CR")), 22);
    EXPECT_EQ(ZEReceiptParserBank::ibanLength(QStringLiteral("BI")), 27);
    EXPECT_EQ(ZEReceiptParserBank::ibanLength(QStringLiteral("RU")), 33);
    EXPECT_EQ(ZEReceiptParserBank::mod97(QStringLiteral("DE89370400440532013000")), 1);
    // The ! has no value in the checksum, and -1 cannot be mistaken for a remainder, which lies
    // between 0 and 96.
    EXPECT_EQ(ZEReceiptParserBank::mod97(QStringLiteral("DE8937040044053201300!")), -1);
}
