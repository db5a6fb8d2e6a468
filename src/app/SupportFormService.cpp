#include "SupportFormService.h"

#include "foundation/QmLogger.h"
#include "uikit/ZELocalization.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QCoreApplication>
#include <QThreadPool>

namespace
{
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

qsizetype base64Size(qsizetype bytes)
{
    return (bytes + 2) / 3 * 4;
}

// Standard Base64 with padding, written at out (base64Size(size) characters).
void encodeBase64(const unsigned char *in, qsizetype size, char *out)
{
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | unsigned(in[i + 2]);
        out[0] = kBase64[(v >> 18) & 63];
        out[1] = kBase64[(v >> 12) & 63];
        out[2] = kBase64[(v >> 6) & 63];
        out[3] = kBase64[v & 63];
        out += 4;
    }
    if (i < size) {
        const unsigned v = (unsigned(in[i]) << 16) | (i + 1 < size ? unsigned(in[i + 1]) << 8 : 0u);
        out[0] = kBase64[(v >> 18) & 63];
        out[1] = kBase64[(v >> 12) & 63];
        out[2] = i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
}

void appendJSONString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendMember(QByteArray &out, const char *key, const QString &value)
{
    out += '"';
    out += key;
    out += "\":";
    appendJSONString(out, value);
    out += ',';
}
} // namespace

QString SupportFormResult::description() const
{
    switch (kind) {
    case success:
        return {};
    case serverError:
        return qmLocalizedFormat(QStringLiteral("support.form.error.server"), { statusCode });
    case invalidResponse:
        return qmLocalized(QStringLiteral("support.form.error.invalidResponse"));
    case noEndpoint:
        return qmLocalized(QStringLiteral("support.form.error.noEndpoint"));
    case transportError:
        return transportMessage;
    }
    return {};
}

QByteArray SupportFormService::requestBody(const SupportFormRequest &request)
{
    qsizetype reserve = 4096 + request.body.size() * 3;
    for (const SupportAttachment &attachment : request.attachments)
        reserve += 128 + attachment.filename.size() * 6 + attachment.mimeType.size() + base64Size(attachment.data.size());
    for (auto it = request.metadata.cbegin(); it != request.metadata.cend(); ++it)
        reserve += 8 + (it.key().size() + it.value().size()) * 3;
    QByteArray out;
    out.reserve(reserve);
    out += '{';
    appendMember(out, "email", request.email);
    appendMember(out, "name", request.name);
    appendMember(out, "body", request.body);
    appendMember(out, "project", request.project);
    appendMember(out, "category", request.category);
    if (request.threadId)
        appendMember(out, "threadId", *request.threadId);
    out += "\"metadata\":{";
    for (auto it = request.metadata.cbegin(); it != request.metadata.cend(); ++it) {
        if (it != request.metadata.cbegin())
            out += ',';
        appendJSONString(out, it.key());
        out += ':';
        appendJSONString(out, it.value());
    }
    out += "},\"attachments\":[";
    for (qsizetype i = 0; i < request.attachments.size(); ++i) {
        const SupportAttachment &attachment = request.attachments[i];
        if (i > 0)
            out += ',';
        out += "{\"filename\":";
        appendJSONString(out, attachment.filename);
        out += ",\"dataUri\":";
        // The MIME type is one of our own table's texts or the generic one: escape it anyway.
        QByteArray prefix;
        appendJSONString(prefix, QStringLiteral("data:") + attachment.mimeType + QStringLiteral(";base64,"));
        prefix.chop(1); // the closing quote follows the data
        out += prefix;
        const qsizetype at = out.size();
        out.resize(at + base64Size(attachment.data.size()));
        encodeBase64(reinterpret_cast<const unsigned char *>(attachment.data.constData()), attachment.data.size(),
            out.data() + at);
        out += "\"}";
    }
    out += "]}";
    return out;
}

void SupportFormService::submit(const QUrl &endpoint, const SupportFormRequest &request, QObject *context,
    std::function<void(const SupportFormResult &result)> completion)
{
    if (!endpoint.isValid() || endpoint.isRelative() || endpoint.host().isEmpty()) {
        QMetaObject::invokeMethod(
            context, [completion] { completion({ SupportFormResult::noEndpoint }); }, Qt::QueuedConnection);
        return;
    }
    QPointer<QObject> guard(context);
    // Base64 of large attachments takes a moment: not on the GUI thread.
    QThreadPool::globalInstance()->start([guard, endpoint, request, completion] {
        QByteArray body = SupportFormService::requestBody(request);
        if (!guard)
            return;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, endpoint, body = std::move(body), completion] {
                if (!guard)
                    return;
                static QNetworkAccessManager *network = new QNetworkAccessManager(qApp);
                QNetworkRequest post(endpoint);
                post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
                post.setTransferTimeout(kTransferTimeoutMs);
                post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
                QNetworkReply *reply = network->post(post, body);
                QObject::connect(reply, &QNetworkReply::finished, guard.data(), [reply, completion] {
                    reply->deleteLater();
                    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                    SupportFormResult result;
                    if (status.isValid()) {
                        const int code = status.toInt();
                        if (code < 200 || code > 299) {
                            result.kind = SupportFormResult::serverError;
                            result.statusCode = code;
                        }
                    } else if (reply->error() == QNetworkReply::ProtocolFailure
                        || reply->error() == QNetworkReply::ProtocolUnknownError
                        || reply->error() == QNetworkReply::RemoteHostClosedError) {
                        // The server took the connection but gave no HTTP answer (Qt closes on
                        // bytes it cannot read as one).
                        result.kind = SupportFormResult::invalidResponse;
                    } else {
                        result.kind = SupportFormResult::transportError;
                        result.transportMessage = reply->errorString();
                    }
                    completion(result);
                });
            },
            Qt::QueuedConnection);
    });
}
