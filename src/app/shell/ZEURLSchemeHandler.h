#pragma once

#include "app/shell/ZEAppImportTarget.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

// The application's own URL schemes, compared with a URL's scheme exactly (case matters).
const QStringList &customURLSchemes();
// The scheme of urlText as written (the text before the first ":"), empty when it has none.
QString qmURLSchemeAsWritten(QStringView urlText);
bool qmHasCustomURLScheme(QStringView urlText);
// The host of urlText as written (QUrl lowers its case); nullopt when the URL has no host.
std::optional<QString> qmURLHostAsWritten(QStringView urlText);

// Bytes of URL-safe Base64 ("-" and "_" for "+" and "/"), with or without "=" padding. Strict:
// any other character (blanks included), a length of 4n+1 or padding inside the text fails with
// *ok false and empty bytes.
QByteArray qmDecodeBase64URLStrict(QStringView text, bool *ok);

// What a "support" URL presets in the support form.
struct ZESupportRequest {
    QString initialBody;
    std::optional<QString> threadId;
    bool includeLogs = false;
    bool includePreferences = false;
};

// Runs the commands of the own URL schemes: "import" offers an inline PDF for the open library,
// "support" opens the support form with a preset message. Other hosts are logged and ignored.
// Thread: GUI thread.
class ZEURLSchemeHandler
{
public:
    // Web pages can build these URLs, so an inline document is bounded and confirmed by the user.
    static constexpr qint64 kMaxImportBytes = 10 * 1024 * 1024;

    // The open library's import, or null when no library is open (the document is then dropped:
    // this command never opens a library).
    std::function<ZEAppImportTarget *()> importTarget;
    // Asks the user whether to import the PDF; unset or false refuses.
    std::function<bool(const QByteArray &pdf)> confirmImport;
    // Shows the support form; nothing leaves the machine until the user sends it.
    std::function<void(const ZESupportRequest &request)> presentSupportForm;

    void handleCustomURLScheme(const QString &urlText);

private:
    void importFromURL(const QString &urlText);
    void supportFromURL(const QString &urlText);

    // While the user is asked about one import link, another (delivered by the question's event loop)
    // is refused rather than asked over it.
    bool m_askingForImport = false;
};
