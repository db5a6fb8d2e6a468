#include "platform/mail/QmMailParser.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace
{
// Lines joined with CRLF, as mail is sent.
QByteArray mail(std::initializer_list<const char *> lines)
{
    QByteArray out;
    for (const char *l : lines)
        out += QByteArray(l) + "\r\n";
    return out;
}

const QByteArray threeAttachments = mail({
    "From: Shop <shop@example.org>",
    "To: me@example.org",
    "Subject: =?UTF-8?B?UmVjaG51bmcgTcOkcno=?=",
    "Date: Tue, 04 Mar 2025 10:15:00 +0100",
    "Message-ID: <inv-17@shop.example.org>",
    "MIME-Version: 1.0",
    "Content-Type: multipart/mixed; boundary=\"b1\"",
    "",
    "--b1",
    "Content-Type: text/plain; charset=iso-8859-1",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "Gr=FC=DFe, your invoice.",
    "--b1",
    "Content-Type: application/pdf; name=\"first.pdf\"",
    "Content-Disposition: attachment; filename=\"first.pdf\"",
    "Content-Transfer-Encoding: base64",
    "",
    "JVBERi0xLjQgZmlyc3Q=",
    "--b1",
    "Content-Type: application/octet-stream",
    "Content-Disposition: attachment",
    "",
    "no name",
    "--b1",
    "Content-Type: image/jpeg; name=\"photo.jpg\"",
    "Content-Transfer-Encoding: base64",
    "",
    "/9j/4AAQ",
    "--b1",
    "Content-Type: application/pgp-signature; name=\"signature.asc\"",
    "",
    "-----BEGIN PGP SIGNATURE-----",
    "--b1--",
});

const QByteArray htmlWithInlineImage = mail({
    "From: bank@example.org",
    "Subject: Statement",
    "MIME-Version: 1.0",
    "Content-Type: multipart/related; boundary=\"r\"",
    "",
    "--r",
    "Content-Type: multipart/alternative; boundary=\"a\"",
    "",
    "--a",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "plain text",
    "--a",
    "Content-Type: text/html; charset=utf-8",
    "",
    "<p>Balance <img src=\"cid:logo@bank\"></p>",
    "--a--",
    "--r",
    "Content-Type: image/png; name=\"logo.png\"",
    "Content-ID: <logo@bank>",
    "Content-Disposition: inline; filename=\"logo.png\"",
    "Content-Transfer-Encoding: base64",
    "",
    "iVBORw0K",
    "--r--",
});
} // namespace

TEST(QmMailParser, AttachmentsBodiesAndHeaders)
{
    const std::optional<QmParsedMail> m = qmParseMail(threeAttachments);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->subject, QString::fromUtf8("Rechnung März"));
    EXPECT_EQ(m->date, QDateTime(QDate(2025, 3, 4), QTime(9, 15), Qt::UTC));
    EXPECT_EQ(m->messageId, "inv-17@shop.example.org");
    EXPECT_EQ(m->urlString(), "message://%3Cinv-17%40shop.example.org%3E");
    EXPECT_EQ(m->bodyPlain, QString::fromUtf8("Grüße, your invoice."));
    EXPECT_FALSE(m->bodyHTML.has_value());
    // The signature is no attachment; a part with a name but no disposition is.
    ASSERT_EQ(m->attachments.size(), 3);
    EXPECT_EQ(m->attachments[0].fileName, "first.pdf");
    EXPECT_EQ(m->attachments[0].mimeType, "application/pdf");
    EXPECT_EQ(m->attachments[0].data, "%PDF-1.4 first");
    EXPECT_EQ(m->attachments[1].fileName, "");
    EXPECT_EQ(m->attachments[1].data.trimmed(), "no name");
    EXPECT_EQ(m->attachments[2].fileName, "photo.jpg");
    EXPECT_EQ(m->attachments[2].data, QByteArray("\xFF\xD8\xFF\xE0\x00\x10", 6));

    const std::optional<QmParsedMail> h = qmParseMail(htmlWithInlineImage);
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE(h->attachments.isEmpty()) << "an inline image is no attachment";
    ASSERT_EQ(h->inlineParts.size(), 1);
    EXPECT_EQ(h->inlineParts[0].contentId, "logo@bank");
    EXPECT_TRUE(h->bodyHTML->contains("cid:logo@bank"));
    EXPECT_EQ(h->bodyPlain->trimmed(), "plain text");
    EXPECT_FALSE(h->date.has_value());
    EXPECT_TRUE(h->urlString().isEmpty());
}

TEST(QmMailParser, EmlxAndNonMail)
{
    const QByteArray emlx = QByteArray::number(htmlWithInlineImage.size()) + "\n" + htmlWithInlineImage
        + "<?xml version=\"1.0\"?><plist><dict/></plist>";
    const std::optional<QByteArray> inner = qmEmlxMessageBytes(emlx);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(*inner, htmlWithInlineImage);
    EXPECT_EQ(qmParseMail(*inner)->subject, "Statement");
    for (const QByteArray &bad : { QByteArray(), QByteArray("abc\nxyz"), QByteArray("\nfoo") })
        EXPECT_FALSE(qmEmlxMessageBytes(bad).has_value()) << bad.toStdString();
    for (const QByteArray &bad : { QByteArray(), QByteArray("just some words"), QByteArray("%PDF-1.4\n%\xE2\xE3\n1 0 obj") })
        EXPECT_FALSE(qmParseMail(bad).has_value()) << bad.toStdString();
}

// A field of megabytes in the message's header (a hostile subject, a folded list of recipients) is cut
// to its bound, at a line end; what follows it reads as before, also in a message of header only.
TEST(QmMailParser, HugeHeaderFieldsAreCutAndTheRestReads)
{
    const QByteArray subject = "Rechnung " + QByteArray(1024 * 1024, 'x');
    QByteArray recipients = "To: a@example.org";
    for (int i = 0; i < 20000; ++i)
        recipients += ",\r\n b" + QByteArray::number(i) + "@example.org";
    const QByteArray head = "From: shop@example.org\r\n" + recipients + "\r\nSubject: " + subject + "\r\n";
    const QByteArray message = head + "Date: Tue, 04 Mar 2025 10:15:00 +0100\r\nMessage-ID: <huge@shop>\r\n"
        + "Content-Type: text/plain\r\n\r\nthe body\r\n";
    const std::optional<QmParsedMail> m = qmParseMail(message);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->subject.startsWith(QString::fromLatin1(subject.left(5000)))) << m->subject.left(40).toStdString();
    EXPECT_LE(m->subject.size(), 64 * 1024);
    EXPECT_EQ(m->date, QDateTime(QDate(2025, 3, 4), QTime(9, 15), Qt::UTC));
    EXPECT_EQ(m->messageId, "huge@shop");
    EXPECT_EQ(m->bodyPlain.value_or(QString()).trimmed(), "the body");

    const std::optional<QmParsedMail> only = qmParseMail("From: shop@example.org\nSubject: " + subject);
    ASSERT_TRUE(only.has_value());
    EXPECT_TRUE(only->subject.startsWith(QString::fromLatin1(subject.left(5000))));
    EXPECT_LE(only->subject.size(), 64 * 1024);
}

// Fields of megabytes in the headers of parts inside the message (a hostile file name, a folded field of
// a nested part, the subject of a forwarded message) are cut to their bound as the message's own are; the
// parts before and after them read whole.
TEST(QmMailParser, HugeFieldsInPartHeadersAreCutAndTheOtherPartsRead)
{
    const QByteArray huge(4 * 1024 * 1024, 'n');
    QByteArray folded = "X-Junk: j";
    while (folded.size() < 4 * 1024 * 1024)
        folded += "\r\n junk" + QByteArray::number(folded.size());
    const QByteArray message = "From: shop@example.org\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                               "--outer\r\nContent-Type: text/plain\r\n\r\nthe body\r\n"
                               "--outer\r\nContent-Type: application/pdf\r\n"
                               "Content-Disposition: attachment; filename=\"first.pdf\"\r\n\r\n%PDF-1.4 first\r\n"
                               "--outer\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Disposition: attachment; filename=\""
        + huge + ".bin\"\r\n\r\nhostile name\r\n"
                 "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\n"
        + folded + "\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--inner--\r\n"
                   "--outer\r\nContent-Type: message/rfc822\r\n\r\nFrom: a@example.org\r\nSubject: "
        + huge + "\r\nContent-Type: text/plain\r\n\r\nforwarded\r\n"
                 "--outer\r\nContent-Type: application/pdf\r\n"
                 "Content-Disposition: attachment; filename=\"last.pdf\"\r\n\r\n%PDF-1.4 last\r\n--outer--\r\n";
    const std::optional<QmParsedMail> m = qmParseMail(message);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->subject, "parts");
    EXPECT_EQ(m->bodyPlain.value_or(QString()).trimmed(), "the body");
    EXPECT_EQ(m->bodyHTML.value_or(QString()).trimmed(), "<p>html</p>");
    ASSERT_EQ(m->attachments.size(), 4);
    EXPECT_EQ(m->attachments[0].fileName, "first.pdf");
    EXPECT_EQ(m->attachments[0].data.trimmed(), "%PDF-1.4 first");
    EXPECT_TRUE(m->attachments[1].fileName.startsWith(QString::fromLatin1(huge.left(5000)))); // a name, no quote
    EXPECT_LE(m->attachments[1].fileName.size(), 64 * 1024);
    EXPECT_EQ(m->attachments[1].data.trimmed(), "hostile name");
    EXPECT_EQ(m->attachments[2].mimeType, "message/rfc822");
    EXPECT_TRUE(m->attachments[2].fileName.startsWith(QString::fromLatin1(huge.left(5000))));
    EXPECT_LE(m->attachments[2].fileName.size(), 64 * 1024 + 4);
    EXPECT_TRUE(m->attachments[2].data.trimmed().endsWith("forwarded"));
    EXPECT_EQ(m->attachments[3].fileName, "last.pdf");
    EXPECT_EQ(m->attachments[3].data.trimmed(), "%PDF-1.4 last");
}
