// PDF/A files name an output intent (a colour profile). The text of their pages is read as if they named
// none: the reader would otherwise build colour transforms for every page it reads for text only.

#include "platform/pdf/QmPdfSource.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

namespace
{

QByteArray fixture(const char *relative)
{
    QFile file(testsupport::fixturePath(QString::fromLatin1(relative)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative;
    return file.readAll();
}

TEST(PdfText, WordsOfAFileWithAnOutputIntentAreTheWordsWithoutIt)
{
    for (const char *name : {"einvoice/zugferd/EN16931_Einfach.pdf", "einvoice/zugferd/zugferd_invoice.pdf",
             "einvoice/zugferd/EN16931_Einfach-objstm.pdf",
             "einvoice/zugferd/MustangGnuaccountingBeispielRE-20201121_508blanko.pdf"}) {
        const QByteArray bytes = fixture(name);
        // A key of the same length that no reader knows: every offset of the file stays valid.
        QByteArray hidden = bytes;
        hidden.replace("/OutputIntents", "/OutputIntentz");
        ASSERT_NE(hidden, bytes) << name;
        const auto with = QmPdfSource::fromBytes(bytes);
        const auto without = QmPdfSource::fromBytes(hidden);
        ASSERT_EQ(with->pageCount(), without->pageCount()) << name;
        for (int page = 0; page < with->pageCount(); ++page) {
            const QList<QmPdfWord> a = with->words(page);
            const QList<QmPdfWord> b = without->words(page);
            ASSERT_EQ(a.size(), b.size()) << name << " page " << page;
            EXPECT_GT(a.size(), 10) << name << " page " << page;
            for (qsizetype i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].text, b[i].text) << name;
                EXPECT_EQ(a[i].box, b[i].box) << name;
                EXPECT_EQ(a[i].line, b[i].line) << name;
                EXPECT_EQ(a[i].spaceAfter, b[i].spaceAfter) << name;
            }
            EXPECT_EQ(with->text(page), without->text(page)) << name;
            EXPECT_EQ(with->search(page, QStringLiteral("Rechnung")), without->search(page, QStringLiteral("Rechnung"))) << name;
        }
        // Pictures of the pages still use the file as it is.
        EXPECT_FALSE(with->render(0, 36).isNull()) << name;
    }
}

} // namespace
