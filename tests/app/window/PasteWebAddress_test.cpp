#include "LoopbackHttpServer.h"
#include "ProgramWindow.h"

#include "assets/QmAssetLoader.h"
#include "library/ZELibraryModules.h"

#include <QClipboard>
#include <QFile>
#include <QMimeData>

using namespace programwindow;

namespace
{
// Downloads may come only from the library's own server: here the test's server stands in for it.
class StandInWebServer : public QmWebServerModule
{
public:
    explicit StandInWebServer(int port)
        : m_port(port)
    {
    }
    int port() const override { return m_port; }
    void stop() override { }

private:
    int m_port;
};

class PasteWebAddressTest : public ProgramWindowTest
{
protected:
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        saved = qmLibraryModuleFactories();
        ZELibraryModuleFactories f = saved;
        const int port = server.port();
        f.webServer = [port](ZEBelvoraLibrary &) { return std::make_shared<StandInWebServer>(port); };
        qmSetLibraryModuleFactories(f);
    }
    void TearDown() override
    {
        qmSetLibraryModuleFactories(saved);
        ProgramWindowTest::TearDown();
    }
    LoopbackHttpServer server;
    ZELibraryModuleFactories saved;
};
} // namespace

// A web address of a PDF copied as text (as a browser's address bar copies it) and pasted with
// Ctrl+V in the list is downloaded into a new document of the library, with the PDF as its file
// and the address as its source; text that is no web address pastes nothing.
TEST_F(PasteWebAddressTest, AWebAddressPastedInTheListIsImported)
{
    QFile file(testsupport::fixturePath(QStringLiteral("pdf/cropped-invoice.pdf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    server.answer("/invoices/march.pdf", LoopbackHttpServer::Answer::content(200, "application/pdf", pdf));
    QStringList existing;
    const auto library = openWithDocuments(
        makeLibrary(QStringLiteral("Web.belvora-space")), { QStringLiteral("Phone") }, &existing);
    ASSERT_TRUE(library);
    const auto documents
        = [&] { return qmFetchRecords<DocumentSchema>(library->moc(), qmPredicateActive()); };

    clickRow(existing[0]);
    QGuiApplication::clipboard()->setText(QStringLiteral("no address, just words"));
    QTest::keyClick(listView(), Qt::Key_V, Qt::ControlModifier);
    QTest::qWait(300);
    EXPECT_EQ(documents().size(), 1) << "plain text became a document";

    const QString address = server.url("/invoices/march.pdf");
    QGuiApplication::clipboard()->setText(address);
    clickRow(existing[0]);
    QTest::keyClick(listView(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return documents().size() == 2 && library->importModule()->importQueue().operationCount() == 0;
        },
        60000))
        << "the address was not imported";
    DocumentSchema *pasted = nullptr;
    for (DocumentSchema *doc : documents())
        if (doc->uid() != existing[0])
            pasted = doc;
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->stringValue(QStringLiteral("urlString")), address);
    // The scan gets a text layer on import: a PDF, not the downloaded bytes as they were.
    EXPECT_TRUE(qmAssetData(*pasted).value_or(QByteArray()).startsWith("%PDF-"));
    EXPECT_EQ(server.hits("/invoices/march.pdf"), 1);
}
