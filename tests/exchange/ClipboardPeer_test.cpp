// Our copy as another program sees it: two processes of this test binary on one X server (Xvfb),
// one owning the clipboard with a copy of a document, the other reading it like a file manager.
#include "ExchangeFixture.h"
#include "exchange/QmPasteboardWriter.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmTypeIdentifiers.h"
#include "platform/clipboard/QmPasteboardMimeData.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

namespace
{

const char *kRole = "BELVORA_CLIPBOARD_PEER";
const char *kFolder = "BELVORA_CLIPBOARD_PEER_DIR";

QString peerFile(const char *name)
{
    return qEnvironmentVariable(kFolder) + QLatin1Char('/') + QString::fromLatin1(name);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ClipboardPeer : public ExchangeFixture
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable(kRole) != QLatin1String("writer"))
            GTEST_SKIP() << "runs as a peer process only";
        ExchangeFixture::SetUp();
    }
};

TEST_F(ClipboardPeer, Writer)
{
    const QByteArray pdf = pdfWithText("across processes");
    DocumentSchema *doc = newReceipt();
    doc->setTitle("Shared");
    qmSetAsset(*doc, pdf, QStringLiteral("shared.pdf"), QStringLiteral("application/pdf"));
    ASSERT_TRUE(moc()->qmSaveAndHandleError());
    library()->importModule()->importQueue().setSuspended(true); // the reader's ask makes the copy
    auto data = qmPasteboardMimeData({ doc }, library()->shared_from_this());
    ASSERT_TRUE(data);
    QGuiApplication::clipboard()->setMimeData(data.release());
    writeFile(peerFile("expected.pdf"), pdf);
    writeFile(peerFile("ready"), library()->uid().toUtf8());
    EXPECT_TRUE(testsupport::waitUntil([] { return QFileInfo::exists(peerFile("done")); }, 60000));
}

TEST(ClipboardReaderPeer, Reader)
{
    if (qEnvironmentVariable(kRole) != QLatin1String("reader"))
        GTEST_SKIP() << "runs as a peer process only";
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            data = QGuiApplication::clipboard()->mimeData();
            return data && data->hasFormat(QmMimeType::ownPasteboard3);
        },
        20000));
    const QStringList formats = data->formats();
    for (const QString &type : { QmMimeType::ownPasteboard, QmMimeType::ownPasteboard2,
             QmMimeType::ownPasteboard3, QmPasteboardMimeData::kUriList,
             QmPasteboardMimeData::kGnomeCopiedFiles, QmPasteboardMimeData::kKdeUriList })
        EXPECT_TRUE(formats.contains(type)) << type.toStdString();
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_TRUE(urls.front().toLocalFile().endsWith(".pdf"));
    EXPECT_EQ(readFile(urls.front().toLocalFile()), readFile(peerFile("expected.pdf")));
    EXPECT_TRUE(
        data->data(QmPasteboardMimeData::kGnomeCopiedFiles).startsWith("copy\n" + urls.front().toEncoded()));
    const QVariantMap r3 = qmJSONParse(data->data(QmMimeType::ownPasteboard3)).toMap();
    EXPECT_EQ(r3.value("id").toString(), QString::fromUtf8(readFile(peerFile("ready"))));
    const QVariantMap record = r3.value("items").toList().value(0).toMap();
    EXPECT_EQ(record.value("title").toString(), "Shared");
    EXPECT_EQ(record.value("asset").toMap().value("path").toString(), urls.front().toLocalFile());
    if (!::testing::Test::HasFailure())
        writeFile(peerFile("read"), "checked");
}

TEST(ClipboardAcrossProcesses, AnotherProgramReadsOurCopyWithItsFile)
{
    if (!qEnvironmentVariableIsEmpty(kRole))
        GTEST_SKIP();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    testsupport::TempFolder folder;
    // A display number of our own: the first whose lock file is free.
    int display = 90 + int(QCoreApplication::applicationPid() % 400);
    while (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    QProcess server;
    server.start(
        xvfb, { QStringLiteral(":%1").arg(display), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)); }, 20000));

    const auto peer = [&](const char *role, const char *filter) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
        env.insert(QString::fromLatin1(kRole), QString::fromLatin1(role));
        env.insert(QString::fromLatin1(kFolder), folder.path());
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + filter });
        return process;
    };
    auto writer = peer("writer", "ClipboardPeer.Writer");
    const bool ready
        = testsupport::waitUntil([&] { return QFileInfo::exists(folder.filePath("ready")); }, 60000);
    std::unique_ptr<QProcess> reader;
    if (ready) {
        reader = peer("reader", "ClipboardReaderPeer.Reader");
        reader->waitForFinished(60000);
    }
    writeFile(folder.filePath("done"), "");
    writer->waitForFinished(30000);
    server.terminate();
    server.waitForFinished(5000);
    ASSERT_TRUE(ready) << writer->readAll().toStdString();
    EXPECT_EQ(reader->exitCode(), 0) << reader->readAll().toStdString();
    EXPECT_EQ(readFile(folder.filePath("read")), "checked") << "the reader ran its checks";
    EXPECT_EQ(writer->exitCode(), 0) << writer->readAll().toStdString();
}

} // namespace
