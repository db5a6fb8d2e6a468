/*
 * Reduces typed text to its ASCII letters and digits in upper case and tests the result as an IBAN
 * against a country table and the MOD 97-10 remainder. validateIBAN normalises through
 * electronicFormat first, then checks the country's length, the two check digits, the account
 * structure and, last, the remainder. printFormat starts from the same normalised form, while
 * mod97 expects that form as its input and does no reducing of its own. The country table is the
 * only shared state; it is built on first use and then only read.
 */
#include "foundation/ZEReceiptParserBank.h"

#include <QHash>

namespace
{

// The countries and lengths of the current IBAN registry (Costa Rica 22, Burundi 27, and the
// countries added since: Djibouti, Libya, Russia, Oman, Yemen ...), plus the countries that banks
// use ahead of the registry (Angola, Cameroon, Senegal ...).
struct Country {
    // Length of the whole IBAN, with country code and check digits. The counts in structure must
    // add up to length - 4, or validateIBAN would refuse every IBAN of that country. Germany: 8 +
    // 10 = 18, and 18 + 4 = 22.
    int length;
    const char *structure; // blocks of a kind letter and a count: F digits, U letters, A either
};

// The function-local static is initialised once even when several threads arrive together, and
// callers get a reference to a table that nothing changes afterwards. Keys are upper-case
// two-letter codes.
const QHash<QString, Country> &countries()
{
    static const QHash<QString, Country> table = [] {
        const struct {
            const char *code;
            Country country;
        } rows[] = {
            { "AD", { 24, "F04F04A12" } },
            { "AE", { 23, "F03F16" } },
            { "AL", { 28, "F08A16" } },
            { "AO", { 25, "F21" } },
            { "AT", { 20, "F05F11" } },
            { "AZ", { 28, "U04A20" } },
            { "BA", { 20, "F03F03F08F02" } },
            { "BE", { 16, "F03F07F02" } },
            { "BF", { 27, "F23" } },
            { "BG", { 22, "U04F04F02A08" } },
            { "BH", { 22, "U04A14" } },
            { "BI", { 27, "F05F05F11F02" } },
            { "BJ", { 28, "F24" } },
            { "BR", { 29, "F08F05F10U01A01" } },
            { "BY", { 28, "A04F04A16" } },
            { "CH", { 21, "F05A12" } },
            { "CI", { 28, "U01A01F22" } },
            { "CM", { 27, "F23" } },
            { "CR", { 22, "F04F14" } },
            { "CV", { 25, "F21" } },
            { "CY", { 28, "F03F05A16" } },
            { "CZ", { 24, "F04F06F10" } },
            { "DE", { 22, "F08F10" } },
            { "DJ", { 27, "F05F05F11F02" } },
            { "DK", { 18, "F04F09F01" } },
            { "DO", { 28, "U04F20" } },
            { "DZ", { 24, "F20" } },
            { "EE", { 20, "F02F02F11F01" } },
            { "EG", { 29, "F04F04F17" } },
            { "ES", { 24, "F04F04F01F01F10" } },
            { "FI", { 18, "F06F07F01" } },
            { "FK", { 18, "U02F12" } },
            { "FO", { 18, "F04F09F01" } },
            { "FR", { 27, "F05F05A11F02" } },
            { "GB", { 22, "U04F06F08" } },
            { "GE", { 22, "U02F16" } },
            { "GI", { 23, "U04A15" } },
            { "GL", { 18, "F04F09F01" } },
            { "GR", { 27, "F03F04A16" } },
            { "GT", { 28, "A04A20" } },
            { "HN", { 28, "U04F20" } },
            { "HR", { 21, "F07F10" } },
            { "HU", { 28, "F03F04F01F15F01" } },
            { "IE", { 22, "U04F06F08" } },
            { "IL", { 23, "F03F03F13" } },
            { "IQ", { 23, "U04F03A12" } },
            { "IR", { 26, "F22" } },
            { "IS", { 26, "F04F02F06F10" } },
            { "IT", { 27, "U01F05F05A12" } },
            { "JO", { 30, "A04F22" } },
            { "KW", { 30, "U04A22" } },
            { "KZ", { 20, "F03A13" } },
            { "LB", { 28, "F04A20" } },
            { "LC", { 32, "U04A24" } },
            { "LI", { 21, "F05A12" } },
            { "LT", { 20, "F05F11" } },
            { "LU", { 20, "F03A13" } },
            { "LV", { 21, "U04A13" } },
            { "LY", { 25, "F03F03F15" } },
            { "MC", { 27, "F05F05A11F02" } },
            { "MD", { 24, "U02A18" } },
            { "ME", { 22, "F03F13F02" } },
            { "MG", { 27, "F23" } },
            { "MK", { 19, "F03A10F02" } },
            { "ML", { 28, "U01F23" } },
            { "MN", { 20, "F04F12" } },
            { "MR", { 27, "F05F05F11F02" } },
            { "MT", { 31, "U04F05A18" } },
            { "MU", { 30, "U04F02F02F12F03U03" } },
            { "MZ", { 25, "F21" } },
            { "NI", { 28, "U04F20" } },
            { "NL", { 18, "U04F10" } },
            { "NO", { 15, "F04F06F01" } },
            { "OM", { 23, "F03A16" } },
            { "PK", { 24, "U04A16" } },
            { "PL", { 28, "F08F16" } },
            { "PS", { 29, "U04A21" } },
            { "PT", { 25, "F04F04F11F02" } },
            { "QA", { 29, "U04A21" } },
            { "RO", { 24, "U04A16" } },
            { "RS", { 22, "F03F13F02" } },
            { "RU", { 33, "F09F05A15" } },
            { "SA", { 24, "F02A18" } },
            { "SC", { 31, "U04F04F16U03" } },
            { "SD", { 18, "F02F12" } },
            { "SE", { 24, "F03F16F01" } },
            { "SI", { 19, "F05F08F02" } },
            { "SK", { 24, "F04F06F10" } },
            { "SM", { 27, "U01F05F05A12" } },
            { "SN", { 28, "U01F23" } },
            { "SO", { 23, "F04F03F12" } },
            { "ST", { 25, "F08F11F02" } },
            { "SV", { 28, "U04F20" } },
            { "TL", { 23, "F03F14F02" } },
            { "TN", { 24, "F02F03F13F02" } },
            { "TR", { 26, "F05F01A16" } },
            { "UA", { 29, "F06A19" } },
            { "VA", { 22, "F18" } },
            { "VG", { 24, "U04F16" } },
            { "XK", { 20, "F04F10F02" } },
            { "YE", { 30, "U04F04A18" } },
        };
        QHash<QString, Country> t;
        // Rows are copied by value; the copied structure pointers stay good because string
        // literals live as long as the program. A code listed twice would silently keep only its
        // last row.
        for (const auto &row : rows)
            t.insert(QString::fromLatin1(row.code), row.country);
        return t;
    }();
    return table;
}

// Checks the part of an IBAN after its first four characters, block by block, and needs an exact
// fit: too few characters fail inside the loop, left-over ones at the end. For
// "370400440532013000" with "F08F10", eight digits and then ten are taken, and pos ends at 18, the
// size.
bool matchesStructure(QStringView bban, const char *structure)
{
    qsizetype pos = 0;
    // The three tests run left to right, so the loop stops at the terminating zero without reading
    // past it.
    for (const char *s = structure; s[0] && s[1] && s[2]; s += 3) {
        // Two decimal digits: "F08" gives 0 * 10 + 8 = 8, "A12" gives 12.
        const int count = (s[1] - '0') * 10 + (s[2] - '0');
        for (int k = 0; k < count; ++k, ++pos) {
            if (pos >= bban.size())
                return false;
            const char16_t c = bban[pos].unicode();
            // Plain range tests keep this to ASCII; QChar::isDigit would also accept digits of
            // other scripts.
            const bool digit = c >= u'0' && c <= u'9';
            const bool letter = c >= u'A' && c <= u'Z';
            if ((s[0] == 'F' && !digit) || (s[0] == 'U' && !letter) || (s[0] == 'A' && !digit && !letter))
                return false;
        }
    }
    return pos == bban.size();
}

} // namespace

// Anything outside the three ASCII ranges is dropped rather than reported, so a letter such as "Ä"
// vanishes just like a blank. Running it again on its own result changes nothing.
QString ZEReceiptParserBank::electronicFormat(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z'))
            out += c;
        else if (u >= u'a' && u <= u'z')
            out += QChar(u - u'a' + u'A');
    }
    return out;
}

QString ZEReceiptParserBank::printFormat(const QString &text, QChar separator)
{
    const QString e = electronicFormat(text);
    QString out;
    for (qsizetype i = 0; i < e.size(); ++i) {
        // The separator goes before characters 5, 9, 13 and so on, never at the start or the end;
        // 22 characters give five groups of four and one of two.
        if (i > 0 && i % 4 == 0)
            out += separator;
        out += e[i];
    }
    return out;
}

int ZEReceiptParserBank::ibanLength(const QString &countryCode)
{
    // Upper-casing lets "de" find the key "DE"; nothing is trimmed.
    const auto it = countries().constFind(countryCode.toUpper());
    return it == countries().constEnd() ? 0 : it->length;
}

// Takes the remainder character by character, because the whole number would be far too large for
// an integer. For "DE89370400440532013000" the first steps give 3, 37, 370 % 97 = 79 and 794 % 97
// = 18, and the last one gives 1.
int ZEReceiptParserBank::mod97(const QString &iban)
{
    if (iban.size() < 5)
        return -1;
    // The country code and check digits are reckoned last, so they move to the end; with fewer
    // than five characters nothing would be left in front of them.
    const QString rearranged = iban.mid(4) + iban.left(4);
    int remainder = 0;
    // A letter stands for two digits, A = 10 to Z = 35, hence the factor 100. The remainder is at
    // most 96 before a step, so no intermediate value exceeds 96 * 100 + 35 = 9635.
    for (const QChar c : rearranged) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            remainder = (remainder * 10 + (u - u'0')) % 97;
        else if (u >= u'A' && u <= u'Z')
            remainder = (remainder * 100 + (u - u'A' + 10)) % 97;
        else
            return -1;
    }
    return remainder;
}

bool ZEReceiptParserBank::validateIBAN(const QString &text)
{
    const QString iban = electronicFormat(text);
    // Makes sure that positions 2 and 3 exist for the tests below and that an account part
    // remains.
    if (iban.size() < 5)
        return false;
    const auto it = countries().constFind(iban.left(2));
    if (it == countries().constEnd() || iban.size() != it->length)
        return false;
    // matchesStructure starts after these two positions and mod97 would take letters there as
    // numbers, so the check digits need a test of their own. isDigit can only mean 0-9 here, as
    // the text is already reduced to ASCII.
    if (!iban[2].isDigit() || !iban[3].isDigit())
        return false;
    // Both tests are needed: a remainder of 1 says nothing about which positions hold letters and
    // which hold digits.
    return matchesStructure(QStringView(iban).mid(4), it->structure) && mod97(iban) == 1;
}
