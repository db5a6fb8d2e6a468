#pragma once

// One self-contained HTML document from a parsed e-mail message, for HTML-to-PDF conversion:
// the HTML body with inline images (cid: references) turned into data URIs and a default style
// sheet added, or the plain body escaped into a simple page. Pure text work, any thread.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct QmMailAttachment {
    std::optional<QByteArray> data;
    std::optional<QString> contentId; // with or without the angle brackets of the header
    std::optional<QString> fileName;
    std::optional<QString> mimeType; // the part's content type, when the message names one
};

struct QmMailMessage {
    std::optional<QString> bodyHTML;
    std::optional<QString> bodyPlain;
    std::optional<QList<QmMailAttachment>> attachments;
};

// Nothing when the message has neither a non-empty HTML body nor a non-empty plain body.
std::optional<QString> htmlForPDFConversion(const QmMailMessage &email);
// Replaces each "cid:" reference that names an attachment exactly (content id, file name, or file
// name without extension; letter case ignored) by the attachment's data URI. A reference is only
// replaced as a whole: "cid:img1" never touches "cid:img10".
QString inlineEmailImages(const QString &html, const QmMailMessage &email);
QString mimeType(const QmMailAttachment &attachment);
QString addDefaultStyle(const QString &html);
QString plainTextEmailHTML(const QString &text);
