#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Mail messages (message/rfc822 bytes, or a mail program's .emlx file) read over GMime into what
// an import needs: subject, date, link, the bodies, the attachments and the inline parts the HTML
// body refers to. Any thread; every call parses on its own.
struct QmMailPart {
    QByteArray data; // decoded
    QString fileName;
    QString mimeType; // lower case, without parameters
    QString contentId; // without angle brackets
};

struct QmParsedMail {
    QString subject;
    std::optional<QDateTime> date;
    QString messageId; // without angle brackets
    std::optional<QString> bodyHTML;
    std::optional<QString> bodyPlain;
    // Parts with a file name or an attachment disposition, in message order; an image shown
    // inline (inline disposition or a content id, no attachment disposition) is not one.
    QList<QmMailPart> attachments;
    QList<QmMailPart> inlineParts;

    // "message://%3C" + Message-ID + "%3E"; empty without a Message-ID.
    QString urlString() const;
};

// Nothing when the bytes are no mail message (no header of one).
std::optional<QmParsedMail> qmParseMail(const QByteArray &bytes);
// The message inside an .emlx file: the bytes after its first line, as many as that line's number
// says; nothing when the first line is no length.
std::optional<QByteArray> qmEmlxMessageBytes(const QByteArray &emlx);
