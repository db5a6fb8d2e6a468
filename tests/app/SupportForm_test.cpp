#include "app/QmCrashReporting.h"
#include "app/QmSupportActions.h"
#include "app/SupportFormPresenter.h"
#include "app/SupportFormService.h"
#include "app/SupportFormView.h"

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace
{
SupportAttachment text(const QString &name, const QByteArray &data = "x")
{
    return SupportAttachment::make(name, data);
}

QStringList names(const QList<SupportAttachment> &attachments)
{
    QStringList result;
    for (const SupportAttachment &a : attachments)
        result.append(a.filename);
    return result;
}

std::optional<SupportFormResult> submitAndWait(const QUrl &endpoint, const SupportFormRequest &request = {})
{
    QObject context;
    std::optional<SupportFormResult> result;
    SupportFormService::submit(endpoint, request, &context, [&](const SupportFormResult &r) { result = r; });
    testsupport::waitUntil([&] { return result.has_value(); }, 30000);
    return result;
}

// Answers every connection with bytes that are no HTTP answer.
struct GarbageServer {
    int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    std::thread thread;
    GarbageServer()
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(listenFd, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listenFd, nullptr, nullptr);
                if (fd < 0)
                    return;
                char buffer[4096];
                [[maybe_unused]] ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                const char garbage[] = "SSH-2.0-not-http\r\n\r\n";
                [[maybe_unused]] ssize_t w = ::send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            }
        });
    }
    ~GarbageServer()
    {
        ::shutdown(listenFd, SHUT_RDWR);
        ::close(listenFd);
        thread.join();
    }
};
} // namespace

TEST(SupportFormTypes, MimeTypesAndIcons)
{
    const struct {
        const char *name;
        const char *mime;
        const char *symbol;
    } cases[] = {
        { "Scan.PDF", "application/pdf", "doc.richtext" },
        { "photo.JPG", "image/jpeg", "photo" },
        { "backup.tar.gz", "application/octet-stream", "doc" },
        { "README", "application/octet-stream", "doc" },
        { "data.json", "application/json", "doc" },
        { "belvora.log", "text/plain", "doc.text" },
        { "library.zip", "application/zip", "doc.zipper" },
        { "Preferences.plist", "application/xml", "doc" },
    };
    for (const auto &c : cases) {
        const QString mime = supportMimeType(QString::fromLatin1(c.name));
        EXPECT_EQ(mime, QString::fromLatin1(c.mime)) << c.name;
        EXPECT_EQ(supportAttachmentSymbol(mime), QString::fromLatin1(c.symbol)) << c.name;
        EXPECT_FALSE(supportIconName(supportAttachmentSymbol(mime)).isEmpty()) << c.name;
    }
    testsupport::TempFolder temp;
    EXPECT_FALSE(SupportAttachment::fromFile(temp.filePath(QStringLiteral("missing.txt"))).has_value());
    const auto note = SupportAttachment::fromFile(temp.write(QStringLiteral("note.txt"), "hello"));
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->mimeType, QStringLiteral("text/plain"));
    EXPECT_NE(SupportAttachment::make(QStringLiteral("a"), {}).id, SupportAttachment::make(QStringLiteral("a"), {}).id);
}

TEST(SupportFormService, BodyKeysAndDataURIs)
{
    SupportFormRequest request;
    request.email = QStringLiteral("ann@example.com");
    request.body = QStringLiteral("Line \"one\"\nline two");
    request.project = QStringLiteral("Belvora");
    request.category = QStringLiteral("support");
    QVariantMap body = qmJSONParse(SupportFormService::requestBody(request)).toMap();
    EXPECT_EQ(body.keys(),
        (QStringList { "attachments", "body", "category", "email", "metadata", "name", "project" }));
    EXPECT_EQ(body.value(QStringLiteral("metadata")).toMap(), QVariantMap());
    EXPECT_EQ(body.value(QStringLiteral("attachments")).toList(), QVariantList());
    EXPECT_EQ(body.value(QStringLiteral("body")).toString(), request.body);

    request.threadId = QStringLiteral("T-17");
    request.metadata.insert(QStringLiteral("App Version"), QStringLiteral("1.0 (3)"));
    const QByteArray bytes = QByteArray::fromHex("00ff10fe7f");
    request.attachments = { SupportAttachment::make(QStringLiteral("empty.txt"), QByteArray()),
        SupportAttachment::make(QStringLiteral("library.zip"), bytes, QStringLiteral("application/zip")),
        SupportAttachment::make(QStringLiteral("two.bin"), "ab") };
    body = qmJSONParse(SupportFormService::requestBody(request)).toMap();
    EXPECT_EQ(body.value(QStringLiteral("threadId")).toString(), QStringLiteral("T-17"));
    const QVariantList attachments = body.value(QStringLiteral("attachments")).toList();
    ASSERT_EQ(attachments.size(), 3);
    EXPECT_EQ(attachments[0].toMap().value(QStringLiteral("dataUri")).toString(), QStringLiteral("data:text/plain;base64,"));
    EXPECT_EQ(attachments[1].toMap().value(QStringLiteral("filename")).toString(), QStringLiteral("library.zip"));
    EXPECT_EQ(attachments[1].toMap().value(QStringLiteral("dataUri")).toString(),
        QStringLiteral("data:application/zip;base64,") + QString::fromLatin1(bytes.toBase64()));
    EXPECT_EQ(attachments[2].toMap().value(QStringLiteral("dataUri")).toString(),
        QStringLiteral("data:application/octet-stream;base64,YWI="));
}

TEST(SupportFormService, AnswersByStatus)
{
    qmInstallSupportTexts();
    LoopbackHttpServer server;
    const struct {
        int status;
        SupportFormResult::Kind kind;
    } cases[] = {
        { 200, SupportFormResult::success },
        { 299, SupportFormResult::success },
        { 300, SupportFormResult::serverError },
        { 404, SupportFormResult::serverError },
        { 500, SupportFormResult::serverError },
    };
    SupportFormRequest request;
    request.email = QStringLiteral("a@b.c");
    request.attachments = { SupportAttachment::make(QStringLiteral("big.bin"), QByteArray(300000, 'z')) };
    for (const auto &c : cases) {
        const QString path = QStringLiteral("/api/inbound/%1").arg(c.status);
        server.answer(path, LoopbackHttpServer::Answer::content(c.status, "text/plain", "answer"));
        const std::optional<SupportFormResult> result = submitAndWait(QUrl(server.url(path)), request);
        ASSERT_TRUE(result.has_value()) << c.status;
        EXPECT_EQ(result->kind, c.kind) << c.status;
        if (c.kind == SupportFormResult::serverError) {
            EXPECT_EQ(result->statusCode, c.status);
            EXPECT_TRUE(result->description().contains(QString::number(c.status)));
        }
        EXPECT_EQ(server.hits(path), 1) << c.status;
        EXPECT_EQ(qmJSONParse(server.lastBody(path)).toMap().value(QStringLiteral("email")).toString(),
            QStringLiteral("a@b.c"));
    }
}

// A 1xx status is an interim answer for Qt's HTTP client (it waits for the final one, within the
// time-out), so it is not a case here.
TEST(SupportFormService, NonHttpAnswerAndMissingEndpointFail)
{
    GarbageServer garbage;
    const std::optional<SupportFormResult> result
        = submitAndWait(QUrl(QStringLiteral("http://127.0.0.1:%1/api/inbound").arg(garbage.port)));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok());
    EXPECT_NE(result->kind, SupportFormResult::serverError) << qPrintable(result->description());
    EXPECT_EQ(result->kind, SupportFormResult::invalidResponse) << qPrintable(result->description());

    const std::optional<SupportFormResult> off = submitAndWait(QUrl());
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->kind, SupportFormResult::noEndpoint);
}

TEST(SupportFormPresenter, PreAttachmentsByVariantAndBeta)
{
    const QList<SupportAttachment> logs { text(QStringLiteral("belvora.log")), text(QStringLiteral("belvora.previous.log")) };
    const QList<SupportAttachment> extra { text(QStringLiteral("share.log")) };
    const SupportAttachment prefs = text(QStringLiteral("Preferences.plist"));
    const struct {
        bool logs, preferences, beta;
        QStringList expected;
    } cases[] = {
        { false, false, false, {} }, // the extra logs count as logs
        { true, false, false, { "belvora.log", "belvora.previous.log", "share.log" } },
        { true, true, false, { "belvora.log", "belvora.previous.log", "share.log", "Preferences.plist" } },
        { false, true, false, { "Preferences.plist" } },
        { false, false, true, { "belvora.log", "belvora.previous.log", "share.log", "Preferences.plist" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(SupportFormPresenter::preAttachments(c.logs, c.preferences, extra, c.beta, logs, prefs)), c.expected)
            << c.logs << c.preferences << c.beta;

    testsupport::TempFolder temp;
    QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
    EXPECT_TRUE(SupportFormPresenter::isBeta(defaults, QStringLiteral("2.0b3")));
    EXPECT_FALSE(SupportFormPresenter::isBeta(defaults, QStringLiteral("2.0")));
    defaults.setBool(QmSupportKey::Beta, true);
    EXPECT_TRUE(SupportFormPresenter::isBeta(defaults, QStringLiteral("2.0")));

    // Only the current log exists: one attachment.
    const QString current = temp.write(QStringLiteral("belvora.log"), "line\n");
    EXPECT_EQ(SupportFormPresenter::logAttachments(current, temp.filePath(QStringLiteral("belvora.previous.log"))).size(), 1);
}

TEST(SupportFormPresenter, SystemInformation)
{
    EXPECT_EQ(SupportFormPresenter::memoryText(17179869184), QStringLiteral("16 GB"));
    EXPECT_EQ(SupportFormPresenter::memoryText(17179869183), QStringLiteral("15 GB"));
    testsupport::TempFolder temp;
    temp.write(QStringLiteral("dmi/sys_vendor"), "LENOVO\n");
    temp.write(QStringLiteral("dmi/product_name"), "20XW0055GE\n");
    EXPECT_EQ(SupportFormPresenter::hardwareModel(temp.filePath(QStringLiteral("dmi"))), QStringLiteral("LENOVO 20XW0055GE"));
    EXPECT_EQ(SupportFormPresenter::hardwareModel(temp.filePath(QStringLiteral("none"))), QString());

    QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
    QMap<QString, QString> info = SupportFormPresenter::systemInfo(defaults, QStringLiteral("u1"));
    EXPECT_FALSE(info.contains(QStringLiteral("App First Launch")));
    EXPECT_FALSE(info.contains(QStringLiteral("App Beta")));
    EXPECT_TRUE(info.value(QStringLiteral("Hardware Memory")).endsWith(QStringLiteral(" GB")));
    EXPECT_TRUE(info.contains(QStringLiteral("Desktop")));
    defaults.setBool(QmSupportKey::Beta, true);
    EXPECT_EQ(SupportFormPresenter::systemInfo(defaults, QStringLiteral("u1")).value(QStringLiteral("App Beta")), QStringLiteral("YES"));

    defaults.setString(QStringLiteral("SupportFormEmail"), QStringLiteral("ann@example.com"));
    const std::optional<SupportAttachment> prefs = SupportFormPresenter::preferencesAttachment(defaults);
    ASSERT_TRUE(prefs.has_value());
    EXPECT_EQ(prefs->filename, QStringLiteral("Preferences.plist"));
    EXPECT_TRUE(prefs->data.contains("<key>SupportFormEmail</key>"));
}

TEST(SupportActions, DocumentsAndLibraryArchive)
{
    testsupport::TempFolder temp;
    // Two documents, each with its PDF copy and its original: four attachments, in order.
    const QStringList files { temp.write(QStringLiteral("a.pdf"), "%PDF a"), temp.write(QStringLiteral("a.png"), "png"),
        temp.write(QStringLiteral("b.pdf"), "%PDF b"), temp.write(QStringLiteral("b.jpg"), "jpg"),
        temp.filePath(QStringLiteral("gone.pdf")) };
    EXPECT_EQ(names(qmSupportAttachments(files)), (QStringList { "a.pdf", "a.png", "b.pdf", "b.jpg" }));

    temp.write(QStringLiteral("lib/Taxes.belvora/info.json"), "{}");
    temp.write(QStringLiteral("lib/Taxes.belvora/.info.json"), "{}");
    temp.write(QStringLiteral("lib/Taxes.belvora/transactions/c1/1/0.json"), "{\"t\":1}");
    temp.write(QStringLiteral("lib/Taxes.belvora/transactions/c1/.sync-conflict"), "x");
    temp.write(QStringLiteral("lib/Taxes.belvora/assets/c1/1/0.dat"), "pdf bytes");
    // The open library's path ends in "/", as its URL does.
    for (const char *path : { "lib/Taxes.belvora", "lib/Taxes.belvora/" }) {
    SCOPED_TRACE(path);
    const std::optional<SupportAttachment> zip = qmLibraryArchiveAttachment(temp.filePath(QString::fromLatin1(path)));
    ASSERT_TRUE(zip.has_value());
    EXPECT_EQ(zip->filename, QStringLiteral("library.zip"));
    EXPECT_EQ(zip->mimeType, QStringLiteral("application/zip"));
    const QString zipPath = temp.write(QStringLiteral("out.zip"), zip->data);
    QProcess list;
    list.start(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral("import sys,zipfile;print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))"),
            zipPath });
    ASSERT_TRUE(list.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList { "Taxes.belvora/info.json", "Taxes.belvora/transactions/c1/1/0.json" }));
    }
    EXPECT_FALSE(qmLibraryArchiveAttachment(temp.filePath(QStringLiteral("lib/None.belvora"))).has_value());
}

TEST(SupportFormView, FieldsSendRuleAndRememberedValues)
{
    qmInstallSupportTexts();
    testsupport::TempFolder temp;
    QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
    SupportFormConfig config;
    config.initialEmail = QStringLiteral("offered@example.com");
    config.initialName = QStringLiteral("Offered");
    config.initialBody = QStringLiteral("Hello");
    config.preAttachments = { text(QStringLiteral("belvora.log")) };
    {
        SupportFormView view(config, defaults);
        EXPECT_EQ(view.emailField()->text(), QStringLiteral("offered@example.com"));
        EXPECT_EQ(view.messageField()->toPlainText(), QStringLiteral("Hello"));
        EXPECT_EQ(view.attachments().size(), 1);
        EXPECT_EQ(view.hintLabel(), nullptr);
    }
    defaults.setString(QmSupportKey::SupportFormEmail, QStringLiteral("stored@example.com"));
    SupportFormView view(config, defaults);
    EXPECT_EQ(view.emailField()->text(), QStringLiteral("stored@example.com"));
    EXPECT_EQ(view.nameField()->text(), QStringLiteral("Offered"));

    const struct {
        const char *email;
        const char *message;
        bool enabled;
    } rules[] = { { "  ", "  ", true }, { "", "text", false }, { "a@b", "", false }, { "a@b", "text", true } };
    view.nameField()->clear();
    for (const auto &rule : rules) {
        view.emailField()->setText(QString::fromLatin1(rule.email));
        view.messageField()->setPlainText(QString::fromLatin1(rule.message));
        EXPECT_EQ(view.canSend(), rule.enabled) << rule.email << "|" << rule.message;
        EXPECT_EQ(view.sendButton()->isEnabled(), rule.enabled);
    }

    // No endpoint: the send fails, yet the e-mail address and name are stored.
    view.emailField()->setText(QStringLiteral("typed@example.com"));
    view.nameField()->setText(QStringLiteral("Typed"));
    std::optional<SupportFormResult> result;
    QObject::connect(&view, &SupportFormView::sendFinished, [&](const SupportFormResult &r) { result = r; });
    view.send();
    EXPECT_EQ(defaults.stringValue(QmSupportKey::SupportFormEmail), QStringLiteral("typed@example.com"));
    EXPECT_EQ(defaults.stringValue(QmSupportKey::SupportFormName), QStringLiteral("Typed"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok());
    EXPECT_TRUE(view.canSend()); // the error line shows; the form stays usable

    SupportFormConfig hinted;
    hinted.messageHint = QStringLiteral("   ");
    SupportFormView blanks(hinted, defaults);
    ASSERT_NE(blanks.hintLabel(), nullptr);
    EXPECT_EQ(blanks.hintLabel()->text(), QString());
}

TEST(SupportFormView, SendsToTheEndpointOnceAndRemovesById)
{
    qmInstallSupportTexts();
    testsupport::TempFolder temp;
    QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
    LoopbackHttpServer server;
    server.answer(QStringLiteral("/api/inbound"), LoopbackHttpServer::Answer::content(200, "application/json", "{}"));
    SupportFormConfig config;
    config.endpointURL = QUrl(server.url(QStringLiteral("/api/inbound")));
    config.project = QStringLiteral("Belvora");
    config.category = QStringLiteral("crash");
    config.threadId = QStringLiteral("T-1");
    SupportFormView view(config, defaults);
    view.appendAttachments({ text(QStringLiteral("same.txt"), "one"), text(QStringLiteral("same.txt"), "two") });
    const QUuid first = view.attachments().first().id;
    view.removeAttachment(first);
    ASSERT_EQ(view.attachments().size(), 1);
    EXPECT_EQ(view.attachments().first().data, QByteArray("two"));
    view.emailField()->setText(QStringLiteral("a@b.c"));
    view.messageField()->setPlainText(QStringLiteral("It broke"));
    std::optional<SupportFormResult> result;
    QObject::connect(&view, &SupportFormView::sendFinished, [&](const SupportFormResult &r) { result = r; });
    view.send();
    EXPECT_FALSE(view.canSend()); // sending
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30000));
    EXPECT_TRUE(result->ok());
    EXPECT_FALSE(view.canSend()); // the success panel: Return is "OK", never a second send
    view.send();
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(server.hits(QStringLiteral("/api/inbound")), 1);
    const QVariantMap body = qmJSONParse(server.lastBody(QStringLiteral("/api/inbound"))).toMap();
    EXPECT_EQ(body.value(QStringLiteral("category")).toString(), QStringLiteral("crash"));
    EXPECT_EQ(body.value(QStringLiteral("threadId")).toString(), QStringLiteral("T-1"));
    EXPECT_EQ(body.value(QStringLiteral("attachments")).toList().size(), 1);
}

TEST(SupportFormView, OpenedAttachmentsGetNewPrivateNames)
{
    qmInstallSupportTexts();
    testsupport::TempFolder temp;
    QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
    SupportFormView view(SupportFormConfig(), defaults);
    // A link planted where a fixed name would be written: it must not be followed.
    const QString folder = qmTemporaryFolder() + QStringLiteral("/SupportForm");
    QDir().mkpath(folder);
    const QString victim = temp.write(QStringLiteral("victim.txt"), "keep me");
    QFile::remove(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/notes.txt")));
    const QString one = view.openAttachment(text(QStringLiteral("notes.txt"), "one"));
    const QString two = view.openAttachment(text(QStringLiteral("notes.txt"), "two"));
    const QString escape = view.openAttachment(text(QStringLiteral("../../escape.txt"), "three"));
    EXPECT_FALSE(one.isEmpty());
    EXPECT_NE(one, two);
    EXPECT_EQ(testsupport::TempFolder().path().isEmpty(), false);
    EXPECT_EQ(QFileInfo(one).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_EQ(QFileInfo(escape).absolutePath(), QFileInfo(folder).absoluteFilePath());
    QFile read(victim);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(one.startsWith(QStringLiteral("/tmp/SupportForm")));
}
