// The script engine's data paths: the data registry's chunked Base64 against one OpenSSL encode of the
// whole buffer, and reading an e-invoice through the bundled script against qpdf and xmllint.
#include "BenchSupport.h"
#include "HybridInvoicePdf.h"

#include "foundation/QmUID.h"
#include "import/javascript/JavascriptScripts.h"
#include "platform/jsengine/DataRegistry.h"
#include "platform/jsengine/JavascriptApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <openssl/evp.h>

#include <cstdio>
#include <future>
#include <vector>

namespace
{
// A hybrid e-invoice read as the import reads it: a new script object that takes a warm box; off the
// GUI thread.
bool readHybrid(const QByteArray &pdf)
{
    JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
    const QString id = qmUUID();
    const auto fields = api.callBlockingReturningObject(
        QStringLiteral("hostAsyncParseZugferdPdfBin"), {DataRegistry::makeScriptDataObject(pdf, id)});
    DataRegistry::shared().remove(id);
    return fields.has_value();
}

// The reference's reading of one: qpdf takes the XML out, xmllint parses it.
void extractAndParse(const QString &pdf, const QStringList &xmllintOptions)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=factur-x.xml"), pdf});
    qpdf.waitForFinished(60000);
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), xmllintOptions + QStringList{QStringLiteral("--noout"), QStringLiteral("-")});
    xmllint.write(qpdf.readAllStandardOutput());
    xmllint.closeWriteChannel();
    xmllint.waitForFinished(60000);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // einvoice-large in a process of its own (BENCH_SCRIPTS_PART=large), the others here: its
    // reference's rounds took 0.12 s or 0.15 s as the heap had room for its 19 MB or faulted them in,
    // and that heap is the one the lines before left.
    const bool largePart = qgetenv("BENCH_SCRIPTS_PART") == "large";
    const auto wanted = [largePart](const char *name) {
        return (qstrcmp(name, "einvoice-large") == 0) == largePart && bench::wanted(name);
    };

    if (wanted("js-registry")) {
        // 20 MB handed to a script in 1 MB chunks, as the e-invoice script reads a file.
        constexpr qint64 size = 20 * 1000 * 1000;
        constexpr qint64 chunk = 1024 * 1024;
        QByteArray data(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            data[i] = char((i * 131) ^ (i >> 7));
        const QString id = qmUUID();
        DataRegistry::shared().store(data, id);
        std::vector<unsigned char> encoded(size_t(4 * ((size + 2) / 3) + 1));
        bench::compare(
            "js-registry", 2.0,
            [&] {
                for (qint64 offset = 0; offset < size; offset += chunk) {
                    const auto piece = DataRegistry::shared().getChunk(id, offset, chunk);
                    bench::keep(piece->constData());
                }
            },
            [&] {
                EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char *>(data.constData()), int(size));
                bench::keep(encoded.data());
            },
            9);
        DataRegistry::shared().remove(id);
    }

    if (wanted("einvoice-read")) {
        const QString pdf = QStringLiteral(BELVORA_FIXTURES "/einvoice/zugferd/EN16931_Einfach.pdf");
        QFile file(pdf);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "einvoice-read: fixture missing\n");
            return 1;
        }
        const QByteArray bytes = file.readAll();
        constexpr int files = 50;
        std::async(std::launch::async, [] {
            JavascriptApi warm(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        }).get();
        bench::compare(
            "einvoice-read", 3.0,
            [&] {
                // As the import does: a new script object per document that takes a warm box, blocking
                // off the GUI thread. The engine was warmed once before the timing, as the reference's
                // programs are loaded and cached by the warm-up run of both sides.
                std::async(std::launch::async, [&] {
                    for (int i = 0; i < files; ++i)
                        if (!readHybrid(bytes))
                            std::fprintf(stderr, "einvoice-read: no fields\n");
                }).get();
            },
            [&] {
                for (int i = 0; i < files; ++i)
                    extractAndParse(pdf, {});
            },
            20);
    }

    const bool largeOk = largePart || bench::runPartsInProcesses("BENCH_SCRIPTS_PART", { { "large", { "einvoice-large" } } });
    if (wanted("einvoice-large")) {
        // Both sides hold their 19 MB in this process: the heap keeps what a round freed for the next,
        // as given back to the system a reference's round faulted 8,000 or 13,000 pages in.
        bench::keepFreedMemory();
        // An invoice that carries its documents: 19 MB of XML (a thousand lines, the attachment in
        // Base64; the XML bound is 20 MiB), uncompressed behind an indirect /Length, read as the import
        // reads it.
        QFile file(QStringLiteral(BELVORA_FIXTURES "/einvoice/xrechnung/01.01a-INVOICE_uncefact.xml"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "einvoice-large: fixture missing\n");
            return 1;
        }
        QByteArray xml = file.readAll();
        const qsizetype lineAt = xml.indexOf("<ram:IncludedSupplyChainTradeLineItem>");
        const QByteArray line = xml.mid(lineAt, xml.indexOf("</ram:IncludedSupplyChainTradeLineItem>") + 39 - lineAt);
        QByteArray attachment;
        for (int i = 0; attachment.size() < 17'500'000; ++i)
            attachment += QByteArray::number(qint64(i) * 2654435761LL).toBase64() + (i % 13 == 0 ? "\n" : "");
        xml.insert(lineAt, line.repeated(1000));
        const QByteArray agreement = "<ram:ApplicableHeaderTradeAgreement>";
        xml.replace(agreement, agreement + "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>A1</ram:IssuerAssignedID>"
            "<ram:TypeCode>916</ram:TypeCode><ram:AttachmentBinaryObject mimeCode=\"application/pdf\" filename=\"a.pdf\">"
            + attachment + "</ram:AttachmentBinaryObject></ram:AdditionalReferencedDocument>");
        const QByteArray bytes = testsupport::hybridInvoicePdf(xml, testsupport::EmbeddedForm::indirect);
        const QString pdf = QDir::temp().filePath(QStringLiteral("bench-einvoice-large-%1.pdf").arg(QCoreApplication::applicationPid()));
        QFile out(pdf);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "einvoice-large: cannot write %s\n", qPrintable(pdf));
            return 1;
        }
        out.close();
        std::async(std::launch::async, [] {
            JavascriptApi warm(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        }).get();
        bench::compare(
            "einvoice-large", 5.0,
            [&] {
                std::async(std::launch::async, [&] {
                    if (!readHybrid(bytes))
                        std::fprintf(stderr, "einvoice-large: no fields\n");
                }).get();
            },
            [&] { extractAndParse(pdf, {QStringLiteral("--huge")}); }, 5);
        QFile::remove(pdf);
    }

    if (wanted("features-extract")) {
        // The import's field pass (first three pages to text with boxes, then the field script in a warm
        // engine) over 50 real text PDFs a call, against pdftotext writing the same pages' words with boxes.
        const QStringList names{QStringLiteral("EN16931_Einfach.pdf"), QStringLiteral("zugferd_invoice.pdf"),
            QStringLiteral("MustangGnuaccountingBeispielRE-20201121_508blanko.pdf")};
        QStringList paths;
        QList<QByteArray> contents;
        for (const QString &name : names) {
            const QString path = QStringLiteral(BELVORA_FIXTURES "/einvoice/zugferd/") + name;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "features-extract: fixture missing\n");
                return 1;
            }
            paths << path;
            contents << file.readAll();
        }
        // The three invoices in turn, 50 a call rather than 200: calls of 15 s gave the line two
        // rounds, short ones many, in which either side's best meets the machine's quiet spells alike.
        constexpr int files = 50;
        const QVariantMap config = qmFeaturesConfig(nullptr, QStringLiteral("EUR"));
        bench::compare(
            "features-extract", 2.0,
            [&] {
                JavascriptApi::endIdleBoxes();
                std::async(std::launch::async, [&] {
                    for (int i = 0; i < files; ++i)
                        if (!qmParseFeaturesForImport(contents.at(i % contents.size()), config))
                            std::fprintf(stderr, "features-extract: no features\n");
                }).get();
            },
            [&] {
                for (int i = 0; i < files; ++i) {
                    QProcess pdftotext;
                    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), QStringLiteral("-f"),
                        QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("3"), paths.at(i % paths.size()),
                        QStringLiteral("-")});
                    pdftotext.waitForFinished();
                    bench::keep(pdftotext.readAllStandardOutput().constData());
                }
            },
            5);
    }
    return largeOk ? 0 : 1;
}
