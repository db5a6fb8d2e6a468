#include "foundation/QmPropertyList.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace
{

TEST(QmPropertyList, ReadsBinaryAndXmlAlike)
{
    // [{"number": "R-1", "total": 12.5, "paid": true, "count": -3, "date": 2024-01-02 03:04:05Z, "blob": "ab"}]
    const QByteArray binary = QByteArray::fromHex(
        "62706c6973743030a101d602030405060708090a0b0c0d54626c6f6255636f756e745464617465566e756d626572547061696455"
        "746f74616c42616213fffffffffffffffd3341c5a1da5280000053522d3109234029000000000000080a171c22272e33393c454e"
        "52530000000000000101000000000000000e0000000000000000000000000000005c");
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><array><dict>
<key>blob</key><data>YWI=</data><key>count</key><integer>-3</integer>
<key>date</key><date>2024-01-02T03:04:05Z</date><key>number</key><string>R-1</string>
<key>paid</key><true/><key>total</key><real>12.5</real>
</dict></array></plist>)";
    for (const QByteArray &data : {binary, xml}) {
        QString error;
        const QVariant v = qmPropertyListParse(data, &error);
        ASSERT_TRUE(v.isValid()) << error.toStdString();
        const QVariantList list = v.toList();
        ASSERT_EQ(list.size(), 1);
        const QVariantMap record = list[0].toMap();
        EXPECT_EQ(record.value("number"), QVariant(QStringLiteral("R-1")));
        EXPECT_EQ(record.value("total").toDouble(), 12.5);
        EXPECT_EQ(record.value("paid"), QVariant(true));
        EXPECT_EQ(record.value("count").toLongLong(), -3);
        EXPECT_EQ(record.value("blob").toByteArray(), QByteArray("ab"));
        EXPECT_EQ(record.value("date").toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    }
}

TEST(QmPropertyList, RefusesWhatIsNoPropertyList)
{
    for (const QByteArray &data : {QByteArray(), QByteArray("bplist00"), QByteArray("{\"a\": 1}"),
                                   QByteArray("<plist><array><dict><key>a</key></array></plist>")}) {
        QString error;
        EXPECT_FALSE(qmPropertyListParse(data, &error).isValid()) << data.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    EXPECT_FALSE(qmPropertyListRead(QStringLiteral("/nonexistent/x.plist"), &error).isValid());
    EXPECT_FALSE(error.isEmpty());
}

TEST(QmPropertyList, RefusesAKeyWithANulInside)
{
    // Binary lists from the clipboard or a file, their keys in UTF-16: libplist ends the process on
    // such a key. The walk that looks for them refuses what claims more than the list holds.
    for (const char *hex : {
             // {"\u00e4\0": 1}
             "62706c6973743030d101026200e400001001080b1000000000000001010000000000000003000000000000000000000000000000"
             "12",
             // [{"k": 1}, {"z\u00e9\0": 2}], deeper down
             "62706c6973743030a20104d10203516b1001d1050663007a00e900001002080b0e1012151c00000000000001010000000000000007"
             "0000000000000000000000000000001e",
             // a dictionary that claims a million entries in a list of 54 bytes
             "62706c6973743030df12000fffff010251611001081012000000000000010100000000000000030000000000000000000000000000"
             "0014" }) {
        QString error;
        EXPECT_FALSE(qmPropertyListParse(QByteArray::fromHex(hex), &error).isValid()) << hex;
        EXPECT_FALSE(error.isEmpty());
    }
    // A NUL in an ASCII key or in a value leaves the list readable: {"a\0b": 1, "c": 2}, {"ok": "x\0y"}
    const QVariant key = qmPropertyListParse(QByteArray::fromHex(
        "62706c6973743030d20102030453610062516310011002080d1113150000000000000101000000000000000500000000000000"
        "000000000000000017"));
    EXPECT_EQ(key.toMap().value(QStringLiteral("c")).toLongLong(), 2);
    const QVariant value = qmPropertyListParse(QByteArray::fromHex(
        "62706c6973743030d10102526f6b53780079080b0e0000000000000101000000000000000300000000000000000000000000000012"));
    EXPECT_TRUE(value.toMap().value(QStringLiteral("ok")).toString().startsWith(QLatin1Char('x')));
}

} // namespace
