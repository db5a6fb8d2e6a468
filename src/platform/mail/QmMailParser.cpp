#include "platform/mail/QmMailParser.h"

#include <gmime/gmime.h>

#include <QHash>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace
{
void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

QString text(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

QString ownedText(char *s)
{
    const QString out = text(s);
    g_free(s);
    return out;
}

QByteArray decodedContent(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return {};
    GMimeStream *out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, out);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    QByteArray data(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    g_object_unref(out);
    return data;
}

bool isSignature(const QString &type)
{
    return type == QLatin1String("application/pgp-signature") || type == QLatin1String("application/pkcs7-signature")
        || type == QLatin1String("application/x-pkcs7-signature");
}

// A field of a header beyond this is cut: GMime gathers a field in a buffer that grows by one read at a
// time, so a field of megabytes costs a copy of itself per 4 KB wherever growing copies (minutes for a
// subject of 20 MB); of a subject nothing past its first thousand characters is used.
constexpr qsizetype kMaxHeaderFieldBytes = 64 * 1024;

// The value of a header field (folded lines joined) when its name is `name`; null otherwise.
QByteArray fieldValue(QByteArrayView field, QByteArrayView name)
{
    if (field.size() <= name.size() || field.at(name.size()) != ':'
        || QByteArrayView(field.first(name.size())).compare(name, Qt::CaseInsensitive) != 0)
        return {};
    QByteArray value = field.sliced(name.size() + 1).toByteArray();
    value.replace("\r", "").replace("\n", "");
    return value.trimmed();
}

// The boundary parameter of a multipart's Content-Type value; empty for any other type.
QByteArray boundaryOf(const QByteArray &type)
{
    const QByteArray lower = type.toLower();
    if (!lower.startsWith("multipart/"))
        return {};
    qsizetype at = -1;
    do
        at = lower.indexOf("boundary=", at + 1);
    while (at > 0 && lower.at(at - 1) != ';' && lower.at(at - 1) != ' ' && lower.at(at - 1) != '\t');
    if (at < 0)
        return {};
    at += qsizetype(sizeof "boundary=") - 1;
    if (at < type.size() && type.at(at) == '"') {
        const qsizetype close = type.indexOf('"', at + 1);
        return close < 0 ? QByteArray() : type.mid(at + 1, close - at - 1);
    }
    qsizetype end = at;
    while (end < type.size() && type.at(end) != ';' && type.at(end) != ' ' && type.at(end) != '\t')
        ++end;
    return type.mid(at, end - at);
}

// The message with each field of every header GMime reads in it at most kMaxHeaderFieldBytes (folded
// lines included), cut at a line end: the message's own header, that of each part after a boundary of
// its multipart, and that of a message inside a part. The bytes themselves when every field fits.
class HeaderBounds
{
public:
    explicit HeaderBounds(const QByteArray &bytes) : m_bytes(bytes) {}

    QByteArray bounded()
    {
        Header header = read(0);
        while (header.body >= 0) {
            const QByteArray type = header.type.toLower();
            const QByteArray boundary = boundaryOf(header.type);
            const QByteArray encoding = header.encoding.toLower();
            if (!boundary.isEmpty()) {
                open("--" + boundary);
            } else if ((type.startsWith("message/rfc822") || type.startsWith("message/global"))
                && (encoding.isEmpty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary")) {
                header = read(header.body);
                continue;
            }
            const qsizetype part = nextPart(header.body);
            if (part < 0)
                break;
            header = read(part);
        }
        if (m_out.isEmpty())
            return m_bytes;
        m_out.append(m_bytes.constData() + m_copied, m_bytes.size() - m_copied);
        return m_out;
    }

private:
    struct Header {
        qsizetype body = -1; // where its body starts; -1 when the bytes end in the header
        QByteArray type, encoding; // its Content-Type and Content-Transfer-Encoding
    };

    // Bounds the header that starts at `start`.
    Header read(qsizetype start)
    {
        Header header;
        qsizetype field = start; // where the current field starts
        const auto endField = [&](qsizetype end) {
            const QByteArrayView kept = QByteArrayView(m_bytes).sliced(field, std::min(end - field, kMaxHeaderFieldBytes));
            if (QByteArray type = fieldValue(kept, "Content-Type"); !type.isNull())
                header.type = type;
            else if (QByteArray encoding = fieldValue(kept, "Content-Transfer-Encoding"); !encoding.isNull())
                header.encoding = encoding;
            cut(field, end);
        };
        for (qsizetype at = start; at < m_bytes.size();) {
            const qsizetype newline = m_bytes.indexOf('\n', at);
            const qsizetype next = newline < 0 ? m_bytes.size() : newline + 1;
            const bool empty = next - at <= 2 && (m_bytes.at(at) == '\n' || (m_bytes.at(at) == '\r' && next - at == 2));
            const bool continued = at > start && (m_bytes.at(at) == ' ' || m_bytes.at(at) == '\t');
            if (empty || !continued) {
                if (at > start)
                    endField(at);
                field = at;
            }
            if (empty) {
                header.body = next; // the header ends
                break;
            }
            if (newline < 0) {
                endField(m_bytes.size()); // bytes of header only
                break;
            }
            at = next;
        }
        return header;
    }

    // Cuts the field from `field` to `end` to its bound, at a line end. A quoted text the cut leaves open
    // is closed: a parameter's value (a file name) still reads as one, not with its quote.
    void cut(qsizetype field, qsizetype end)
    {
        if (end - field <= kMaxHeaderFieldBytes)
            return;
        if (m_out.isEmpty())
            m_out.reserve(m_bytes.size());
        const qsizetype kept = m_out.size() + field - m_copied;
        m_out.append(m_bytes.constData() + m_copied, field + kMaxHeaderFieldBytes - m_copied);
        while (m_out.size() > kept
            && (m_out.endsWith('\r') || m_out.endsWith('\n') || m_out.endsWith(' ') || m_out.endsWith('\t')))
            m_out.chop(1);
        bool quoted = false, escaping = false;
        for (qsizetype i = kept; i < m_out.size(); ++i) {
            const char c = m_out.at(i);
            if (escaping)
                escaping = false;
            else if (c == '\\')
                escaping = true;
            else if (c == '"')
                quoted = !quoted;
        }
        if (escaping)
            m_out.chop(1); // the cut took what it escaped
        if (quoted)
            m_out.append('"');
        m_out.append(m_bytes.at(end - 2) == '\r' ? "\r\n" : "\n");
        m_copied = end;
    }

    // A multipart's boundary line opens its parts; the innermost open one last.
    void open(const QByteArray &delimiter)
    {
        m_depths[delimiter].append(m_delimiters.size());
        m_delimiters.append(delimiter);
    }
    void closeFrom(qsizetype depth)
    {
        while (m_delimiters.size() > depth) {
            const auto found = m_depths.find(m_delimiters.takeLast());
            found->removeLast();
            if (found->isEmpty())
                m_depths.erase(found);
        }
    }
    // The place of the innermost open multipart with this boundary line; -1 for none.
    qsizetype depthOf(QByteArrayView delimiter) const
    {
        const auto found = m_depths.constFind(delimiter.toByteArray());
        return found == m_depths.cend() ? -1 : found->last();
    }

    // Where the header of the next part of an open multipart starts, after its boundary line from `at`
    // on; -1 when none follows. A closing boundary line ends its multipart and those inside it.
    qsizetype nextPart(qsizetype at)
    {
        while (!m_delimiters.isEmpty() && at < m_bytes.size()) {
            const qsizetype newline = m_bytes.indexOf('\n', at);
            const qsizetype next = newline < 0 ? m_bytes.size() : newline + 1;
            if (m_bytes.at(at) == '-') {
                const QByteArrayView line = QByteArrayView(m_bytes).sliced(at, next - at).trimmed();
                if (const qsizetype depth = depthOf(line); depth >= 0) {
                    closeFrom(depth + 1);
                    return next;
                }
                if (line.endsWith("--")) {
                    if (const qsizetype depth = depthOf(line.chopped(2)); depth >= 0)
                        closeFrom(depth);
                }
            }
            at = next;
        }
        return -1;
    }

    const QByteArray &m_bytes;
    QByteArray m_out;
    qsizetype m_copied = 0; // bytes of m_bytes already in m_out
    QList<QByteArray> m_delimiters; // "--" and the boundary of each open multipart
    QHash<QByteArray, QList<qsizetype>> m_depths; // the places of each in m_delimiters
};

void walk(GMimeObject *object, QmParsedMail &mail, int depth)
{
    if (!object || depth > 32)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            walk(g_mime_multipart_get_part(multipart, i), mail, depth + 1);
        return;
    }
    GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object);
    const bool attachmentDisposition = disposition && g_mime_content_disposition_is_attachment(disposition);
    const bool inlineDisposition = disposition
        && QString::fromUtf8(g_mime_content_disposition_get_disposition(disposition))
               .compare(QLatin1String("inline"), Qt::CaseInsensitive) == 0;
    if (GMIME_IS_MESSAGE_PART(object)) {
        // A forwarded message: an attachment of its own, as the bytes it was sent as.
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner)
            return;
        QmMailPart part;
        part.mimeType = QStringLiteral("message/rfc822");
        char *raw = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
        part.data = QByteArray(raw ? raw : "");
        g_free(raw);
        if (disposition)
            part.fileName = text(g_mime_content_disposition_get_parameter(disposition, "filename"));
        if (part.fileName.isEmpty()) {
            const QString subject = text(g_mime_message_get_subject(inner));
            part.fileName = (subject.isEmpty() ? QStringLiteral("message") : subject) + QStringLiteral(".eml");
        }
        mail.attachments.append(part);
        return;
    }
    if (!GMIME_IS_PART(object))
        return;
    GMimePart *mimePart = GMIME_PART(object);
    QmMailPart part;
    part.mimeType = ownedText(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object))).toLower();
    part.fileName = text(g_mime_part_get_filename(mimePart));
    part.contentId = text(g_mime_object_get_content_id(object));
    if (isSignature(part.mimeType))
        return;
    if (GMIME_IS_TEXT_PART(object) && !attachmentDisposition && part.fileName.isEmpty()) {
        if (part.mimeType == QLatin1String("text/html") && !mail.bodyHTML) {
            mail.bodyHTML = ownedText(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
            return;
        }
        if (part.mimeType == QLatin1String("text/plain") && !mail.bodyPlain) {
            mail.bodyPlain = ownedText(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
            return;
        }
    }
    part.data = decodedContent(mimePart);
    const bool shownInline = part.mimeType.startsWith(QLatin1String("image/"))
        && (inlineDisposition || !part.contentId.isEmpty());
    if (attachmentDisposition || (!part.fileName.isEmpty() && !shownInline))
        mail.attachments.append(part);
    else
        mail.inlineParts.append(part);
}
} // namespace

QString QmParsedMail::urlString() const
{
    if (messageId.isEmpty())
        return {};
    return QStringLiteral("message://%3C") + QString::fromLatin1(QUrl::toPercentEncoding(messageId))
        + QStringLiteral("%3E");
}

std::optional<QmParsedMail> qmParseMail(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    initOnce();
    const QByteArray bounded = HeaderBounds(bytes).bounded();
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bounded.constData(), size_t(bounded.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return std::nullopt;
    GMimeObject *top = GMIME_OBJECT(message);
    bool looksLikeMail = false;
    for (const char *header : { "From", "To", "Subject", "Date", "Message-ID", "MIME-Version" })
        if (g_mime_object_get_header(top, header))
            looksLikeMail = true;
    if (!looksLikeMail) {
        g_object_unref(message);
        return std::nullopt;
    }
    QmParsedMail mail;
    mail.subject = text(g_mime_message_get_subject(message));
    if (GDateTime *date = g_mime_message_get_date(message))
        mail.date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::UTC);
    mail.messageId = text(g_mime_message_get_message_id(message));
    walk(g_mime_message_get_mime_part(message), mail, 0);
    g_object_unref(message);
    return mail;
}

std::optional<QByteArray> qmEmlxMessageBytes(const QByteArray &emlx)
{
    const qsizetype newline = emlx.indexOf('\n');
    if (newline <= 0 || newline > 20)
        return std::nullopt;
    bool ok = false;
    const qint64 length = emlx.left(newline).trimmed().toLongLong(&ok);
    if (!ok || length <= 0)
        return std::nullopt;
    return emlx.mid(newline + 1, qsizetype(std::min<qint64>(length, emlx.size() - newline - 1)));
}
