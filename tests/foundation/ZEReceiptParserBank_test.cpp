#include "foundation/ZEReceiptParserBank.h"

#include <gtest/gtest.h>

TEST(ZEReceiptParserBank, ValidityTable)
{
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
    EXPECT_EQ(ZEReceiptParserBank::electronicFormat(QStringLiteral(" de89 3704-0044 0532 0130 00 ")),
        QStringLiteral("DE89370400440532013000"));
    EXPECT_EQ(ZEReceiptParserBank::printFormat(QStringLiteral("de89370400440532013000")),
        QStringLiteral("DE89 3704 0044 0532 0130 00"));
    EXPECT_EQ(ZEReceiptParserBank::ibanLength(QStringLiteral("de")), 22);
    EXPECT_EQ(ZEReceiptParserBank::ibanLength(QStringLiteral("US")), 0);
    EXPECT_EQ(ZEReceiptParserBank::mod97(QStringLiteral("DE89370400440532013000")), 1);
    EXPECT_EQ(ZEReceiptParserBank::mod97(QStringLiteral("DE8937040044053201300!")), -1);
}
