// The files of foundation read and write numbers alike whatever the locale the program runs in.
#include "foundation/QmDefaults.h"
#include "foundation/QmJSON.h"
#include "foundation/QmPropertyList.h"

#include "TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

namespace
{

constexpr const char *kLocales[] = { "de_DE.UTF-8", "fr_FR.UTF-8", "ar_EG.UTF-8" };

QVariant dec(const char *text)
{
    return QVariant::fromValue(Decimal::fromUtf8(text));
}

} // namespace

TEST(NumbersInEveryLocale, JSONReadsAndWritesTheSameNumbers)
{
    const QByteArray text = R"({"gross":12829.69,"rates":[7.5,19,-0.05,1.5e3],"taxDetails":{"19":2048.44}})";
    for (const char *name : kLocales) {
        SCOPED_TRACE(name);
        testsupport::ProcessLocale locale(name);
        ASSERT_TRUE(locale.isValid());
        QString error;
        const QVariantMap m = qmJSONParse(text, &error).toMap();
        ASSERT_FALSE(m.isEmpty()) << error.toStdString();
        EXPECT_EQ(m.value("gross"), dec("12829.69"));
        EXPECT_EQ(
            m.value("rates").toList(), (QVariantList { dec("7.5"), qint64(19), dec("-0.05"), dec("1500") }));
        EXPECT_EQ(m.value("taxDetails").toMap().value("19"), dec("2048.44"));
        EXPECT_EQ(
            qmJSONString(m), R"({"gross":12829.69,"rates":[7.5,19,-0.05,1500],"taxDetails":{"19":2048.44}})");
        EXPECT_EQ(qmJSONString(QVariantList { 7.5, 0.1f }), "[7.5,0.1]");

        // Workers parse too (the sync reader, the import queue).
        QVariant onWorker;
        QThread *worker = QThread::create([&] { onWorker = qmJSONParse(text); });
        worker->start();
        worker->wait();
        delete worker;
        EXPECT_EQ(onWorker.toMap().value("gross"), dec("12829.69"));
    }
}

TEST(NumbersInEveryLocale, PropertyListRealsReadAndWriteTheSame)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>rate</key><real>7.5</real><key>total</key><real>12829.69</real></dict></plist>)";
    for (const char *name : kLocales) {
        SCOPED_TRACE(name);
        testsupport::ProcessLocale locale(name);
        ASSERT_TRUE(locale.isValid());
        const QVariantMap m = qmPropertyListParse(xml).toMap();
        EXPECT_EQ(m.value("rate").toDouble(), 7.5);
        EXPECT_EQ(m.value("total").toDouble(), 12829.69);
        const QVariantMap back = qmPropertyListParse(qmPropertyListXML(m)).toMap();
        EXPECT_EQ(back.value("total").toDouble(), 12829.69);
    }
}

TEST(NumbersInEveryLocale, SettingsKeepTheirNumbers)
{
    testsupport::TempFolder dir;
    for (const char *name : kLocales) {
        SCOPED_TRACE(name);
        testsupport::ProcessLocale locale(name);
        ASSERT_TRUE(locale.isValid());
        const QString file = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".ini"));
        {
            QmDefaults defaults(file);
            defaults.setValue(QStringLiteral("Ratio"), 2048.44);
        }
        QmDefaults reopened(file);
        EXPECT_EQ(reopened.doubleValue(QStringLiteral("Ratio")), 2048.44);
    }
}
