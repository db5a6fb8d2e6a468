/*
 * Recognises the application's own URLs and carries out the command named by their host. The host
 * and scheme are cut from the text itself, because QUrl would change their case.
 * handleCustomURLScheme() chooses between import and support; an import passes the size limit,
 * strict decoding, size and PDF header checks before the user is asked, and reaches the library
 * only after agreement. Support parameters are copied into a request for the form.
 */
#include "app/shell/ZEURLSchemeHandler.h"

#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"

#include <QUrl>

const QStringList &customURLSchemes()
{
    static const QStringList schemes{QStringLiteral("belvora"), QStringLiteral("belvora-space"),
                                     QStringLiteral("belvora2"), QStringLiteral("belvora-sync")};
    return schemes;
}

QString qmURLSchemeAsWritten(QStringView urlText)
{
    const qsizetype colon = urlText.indexOf(QLatin1Char(':'));
    // Covers both a missing colon (-1) and a text that begins with one (0).
    if (colon <= 0)
        return QString();
    const QStringView scheme = urlText.left(colon);
    for (const QChar c : scheme) {
        // isLetterOrNumber() also accepts letters outside ASCII, hence the extra limit of 0x7f.
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')) ||
            c.unicode() > 0x7f)
            return QString();
    }
    return scheme.toString();
}

bool qmHasCustomURLScheme(QStringView urlText)
{
    const QString scheme = qmURLSchemeAsWritten(urlText);
    return !scheme.isEmpty() && customURLSchemes().contains(scheme, Qt::CaseSensitive);
}

std::optional<QString> qmURLHostAsWritten(QStringView urlText)
{
    const QString scheme = qmURLSchemeAsWritten(urlText);
    QStringView rest = urlText.mid(scheme.size() + 1);
    if (scheme.isEmpty() || !rest.startsWith(QLatin1String("//")))
        return std::nullopt;
    rest = rest.mid(2);
    qsizetype end = rest.size();
    for (const char stop : {'/', '?', '#'}) {
        const qsizetype at = rest.indexOf(QLatin1Char(stop));
        if (at >= 0 && at < end)
            end = at;
    }
    QStringView authority = rest.left(end);
    // User information ends at the last "@", so "a@b@import" gives "import".
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority = authority.mid(at + 1);
    // A bracketed IPv6 address contains colons itself, so cutting at the first one would break it.
    if (!authority.startsWith(QLatin1Char('['))) {
        if (const qsizetype colon = authority.indexOf(QLatin1Char(':')); colon >= 0)
            authority = authority.left(colon);
    }
    if (authority.isEmpty())
        return std::nullopt;
    // Decoded after the splitting, so an encoded "/" or "@" in the host does not move its
    // boundaries.
    return QUrl::fromPercentEncoding(authority.toUtf8());
}

QByteArray qmDecodeBase64URLStrict(QStringView text, bool *ok)
{
    *ok = false;
    QByteArray standard;
    standard.reserve(text.size() + 3);
    qsizetype padding = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '=') {
            ++padding;
            standard.append('=');
            continue;
        }
        if (padding > 0)
            return {}; // padding only at the end
        if (u == '-')
            standard.append('+');
        else if (u == '_')
            standard.append('/');
        else if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            standard.append(char(u));
        else
            return {};
    }
    if (padding > 2)
        return {};
    // Two characters such as "QQ" become "QQ==" and give one byte, three need one "=". Surplus
    // padding fails in the next test: "QQQQ=" has 5 characters and grows to "QQQQ====".
    while (standard.size() % 4 != 0)
        standard.append('=');
    // 4n+1 characters carry 6 bits of a byte: never a whole byte.
    if (standard.endsWith("===") || standard.count('=') > 2)
        return {};
    const auto result = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return {};
    *ok = true;
    return *result;
}

void ZEURLSchemeHandler::handleCustomURLScheme(const QString &urlText)
{
    // Compared with case as written, so "Import" is not a command. A URL without a host equals
    // neither name and is logged as "nil".
    const std::optional<QString> host = qmURLHostAsWritten(urlText);
    if (host == QLatin1String("import")) {
        importFromURL(urlText);
    } else if (host == QLatin1String("support")) {
        supportFromURL(urlText);
    } else {
        qmLog().warning(QStringLiteral("Unhandled custom URL scheme host: %1").arg(host.value_or(QStringLiteral("nil"))));
    }
}

void ZEURLSchemeHandler::importFromURL(const QString &urlText)
{
    const QMap<QString, QString> parameters = qmQueryParameters(QUrl(urlText));
    const auto content = parameters.constFind(QStringLiteral("content"));
    if (content == parameters.constEnd())
        return;
    // Refuse before decoding: the text alone may be far larger than any document we accept.
    if (content->size() > (kMaxImportBytes + 2) / 3 * 4 + 3) {
        qmLog().warning(QStringLiteral("#open import link refused: the document is larger than 10 MiB"));
        return;
    }
    bool ok = false;
    const QByteArray pdf = qmDecodeBase64URLStrict(*content, &ok);
    if (!ok) {
        qmLog().info(QStringLiteral("#open import link ignored: content is not URL-safe Base64"));
        return;
    }
    // The limit on the text is slightly generous, so the exact size is checked here: 13,981,016
    // characters pass it but can decode to 10,485,762 bytes, two more than the 10,485,760 allowed.
    if (pdf.size() > kMaxImportBytes) {
        qmLog().warning(QStringLiteral("#open import link refused: the document is larger than 10 MiB"));
        return;
    }
    // The import below is labelled application/pdf whatever the link contains, so the leading
    // bytes have to agree. Empty content decodes successfully and is refused here.
    if (!pdf.startsWith("%PDF-")) {
        qmLog().warning(QStringLiteral("#open import link refused: the content is no PDF"));
        return;
    }
    ZEAppImportTarget *target = importTarget ? importTarget() : nullptr;
    if (!target) {
        qmLog().info(QStringLiteral("#open import link ignored: no library is open"));
        return;
    }
    // Tested before the flag is set, so a refused second link leaves the first question's state
    // untouched.
    if (m_askingForImport) {
        qmLog().userWarn(QStringLiteral("#open import link ignored: the question about another import link is still open"));
        return;
    }
    m_askingForImport = true;
    const bool agreed = confirmImport && confirmImport(pdf);
    m_askingForImport = false;
    if (!agreed) {
        qmLog().info(QStringLiteral("#open import link declined"));
        return;
    }
    ZEAppImportSession session;
    session.isManualMode = true;
    target->addImportWithData(pdf, QStringLiteral("application/pdf"), session);
}

void ZEURLSchemeHandler::supportFromURL(const QString &urlText)
{
    const QMap<QString, QString> parameters = qmQueryParameters(QUrl(urlText));
    ZESupportRequest request;
    request.initialBody = parameters.value(QStringLiteral("body"));
    // An absent threadId stays nullopt, while an empty one is passed on as an empty string.
    if (const auto thread = parameters.constFind(QStringLiteral("threadId")); thread != parameters.constEnd())
        request.threadId = *thread;
    // The presence of the key sets the flag; its value is not read.
    request.includeLogs = parameters.contains(QStringLiteral("attachLogs"));
    request.includePreferences = parameters.contains(QStringLiteral("attachPrefs"));
    if (presentSupportForm)
        presentSupportForm(request);
}
