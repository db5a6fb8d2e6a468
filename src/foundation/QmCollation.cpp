/*
 * Produces byte keys for natural ordering from an ICU collator, or from case-folded text when no
 * collator can be set up. The version name reflects which of the two is in use, so keys of both
 * kinds are not mixed.
 */
#include "foundation/QmCollation.h"

#include <QString>

#include <memory>

#include <unicode/ucol.h>

namespace {

struct CollatorCloser
{
    void operator()(UCollator *c) const { ucol_close(c); }
};

// Collators are cheap to open once the data is loaded; one per thread keeps every call lock-free.
UCollator *naturalCollator()
{
    // Initialised once per thread. A failure is remembered as null, so that thread stays with the
    // fallback.
    thread_local std::unique_ptr<UCollator, CollatorCloser> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCollator, CollatorCloser> c(ucol_open("", &status));
        // ICU warnings count as success here; after an error the remaining settings are skipped
        // and the collator is dropped below.
        if (U_SUCCESS(status))
            ucol_setAttribute(c.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
        if (U_SUCCESS(status))
            ucol_setAttribute(c.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        if (U_FAILURE(status))
            c.reset();
        return c;
    }();
    return collator.get();
}

} // namespace

QByteArray qmNaturalCollationKey(QStringView text)
{
    UCollator *collator = naturalCollator();
    if (!collator) {
        // Without collation data: case-folded text in code-point order.
        return text.toString().toCaseFolded().toUtf8();
    }
    const auto *units = reinterpret_cast<const UChar *>(text.utf16());
    const auto length = int32_t(text.size());
    char buffer[512];
    // ICU returns the full key length, including the terminating zero, even when the buffer is too
    // small. A key of 600 bytes thus gives n = 600, and the second call writes it into an array of
    // that size.
    int32_t n = ucol_getSortKey(collator, units, length, reinterpret_cast<uint8_t *>(buffer), int32_t(sizeof buffer));
    if (n <= int32_t(sizeof buffer))
        return QByteArray(buffer, n > 0 ? n - 1 : 0);   // without the terminating zero
    QByteArray key(n, Qt::Uninitialized);
    n = ucol_getSortKey(collator, units, length, reinterpret_cast<uint8_t *>(key.data()), n);
    key.truncate(n > 0 ? n - 1 : 0);
    return key;
}

QByteArray qmNaturalCollationVersion()
{
    QByteArray name = "icu-root-primary-numeric-";
    if (UCollator *collator = naturalCollator()) {
        UVersionInfo version;
        ucol_getVersion(collator, version);
        char text[U_MAX_VERSION_STRING_LENGTH];
        u_versionToString(version, text);
        name += text;
    } else {
        name += "folded";
    }
    return name;
}
