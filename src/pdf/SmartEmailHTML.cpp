#include "pdf/SmartEmailHTML.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace
{

const QString kFonts = QStringLiteral("-apple-system, Helvetica, Arial, sans-serif");

QString styleSheet()
{
    return QStringLiteral(
        "body { margin: 2em; font-family: %1; font-size: 14px; line-height: 1.5; color: #333; }\n"
        "img { max-width: 100%; height: auto; }\n"
        "table { border-collapse: collapse; }\n"
        "pre, code { font-family: Menlo, Monaco, monospace; font-size: 12px; }\n"
        "[style*=\"linear-gradient\"] { background-image: none !important; }\n")
        .arg(kFonts);
}

QString styleElement()
{
    return QStringLiteral("<style>\n") + styleSheet() + QStringLiteral("</style>");
}

// Replaces "cid:<name>" where the reference ends right after the name (a quote, blank, bracket or
// the end of the text), ignoring letter case.
QString replaceReference(const QString &html, const QString &name, const QString &uri)
{
    if (name.isEmpty())
        return html;
    const QRegularExpression pattern(
        QStringLiteral("cid:") + QRegularExpression::escape(name) + QStringLiteral("(?=[\"'\\s)>;,]|$)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    out.replace(pattern, uri);
    return out;
}

QString pathEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!$&'()*+,;=:@/-._~"));
}

} // namespace

QString mimeType(const QmMailAttachment &a)
{
    if (a.mimeType && !a.mimeType->trimmed().isEmpty())
        return a.mimeType->trimmed().toLower();
    const QString ext = a.fileName ? QFileInfo(*a.fileName).suffix().toLower() : QString();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (ext == QLatin1String("svg"))
        return QStringLiteral("image/svg+xml");
    if (ext == QLatin1String("bmp"))
        return QStringLiteral("image/bmp");
    if (ext == QLatin1String("tiff") || ext == QLatin1String("tif"))
        return QStringLiteral("image/tiff");
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    return QStringLiteral("application/octet-stream");
}

QString inlineEmailImages(const QString &html, const QmMailMessage &email)
{
    QString out = html;
    for (const QmMailAttachment &a : email.attachments.value_or(QList<QmMailAttachment>())) {
        if (!a.data)
            continue;
        const QString uri = QStringLiteral("data:") + mimeType(a) + QStringLiteral(";base64,")
            + QString::fromLatin1(a.data->toBase64());
        if (a.contentId && !a.contentId->isEmpty()) {
            QString id = a.contentId->trimmed();
            if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
                id = id.mid(1, id.size() - 2);
            out = replaceReference(out, id, uri);
            const QString encoded = pathEncoded(id);
            if (encoded != id)
                out = replaceReference(out, encoded, uri);
        }
        if (a.fileName && !a.fileName->isEmpty()) {
            const QString &name = *a.fileName;
            out = replaceReference(out, name, uri);
            out = replaceReference(out, pathEncoded(name), uri);
            const QString base = QFileInfo(name).completeBaseName();
            if (!base.isEmpty() && base != name)
                out = replaceReference(out, base, uri);
        }
    }
    return out;
}

QString addDefaultStyle(const QString &html)
{
    QString out = html;
    if (html.contains(QLatin1String("<head>"), Qt::CaseInsensitive)) {
        out.replace(QRegularExpression(QStringLiteral("<head>"), QRegularExpression::CaseInsensitiveOption),
            QStringLiteral("<head>") + styleElement());
        return out;
    }
    const QRegularExpression headWithAttributes(
        QStringLiteral("<head[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = headWithAttributes.match(html);
    if (match.hasMatch()) {
        out.insert(match.capturedEnd(), styleElement());
        return out;
    }
    if (html.contains(QLatin1String("<body"), Qt::CaseInsensitive)) {
        out.replace(QRegularExpression(QStringLiteral("<body"), QRegularExpression::CaseInsensitiveOption),
            QStringLiteral("<head>") + styleElement() + QStringLiteral("</head><body"));
        return out;
    }
    return QStringLiteral("<html><head>") + styleElement() + QStringLiteral("</head><body>") + html
        + QStringLiteral("</body></html>");
}

QString plainTextEmailHTML(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>\n"));
    return QStringLiteral(
               "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<style>\n"
               "body { margin: 2em; font-family: %1; font-size: 14px; line-height: 1.5; color: #333; "
               "white-space: pre-wrap; }\n</style>\n</head>\n<body>\n")
               .arg(kFonts)
        + escaped + QStringLiteral("\n</body>\n</html>");
}

std::optional<QString> htmlForPDFConversion(const QmMailMessage &email)
{
    if (email.bodyHTML && !email.bodyHTML->isEmpty())
        return addDefaultStyle(inlineEmailImages(*email.bodyHTML, email));
    if (email.bodyPlain && !email.bodyPlain->isEmpty())
        return plainTextEmailHTML(*email.bodyPlain);
    return std::nullopt;
}
