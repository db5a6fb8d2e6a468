#pragma once

#include <QString>

// IBAN checks by ISO 13616: country code, the country's length and account structure (which
// positions are digits, letters or either), and the ISO 7064 MOD 97-10 check digits. Input may be
// typed with blanks, hyphens and in lower case.
//
// Stateless and pure (the country table is built once); any thread.
class ZEReceiptParserBank
{
public:
    // True when the text, once reduced to its ASCII letters and digits, is a valid IBAN.
    static bool validateIBAN(const QString &text);
    // Only the ASCII letters and digits, upper-cased: "de89 3704-0044" -> "DE8937040044".
    static QString electronicFormat(const QString &text);
    // The electronic form in groups of four separated by separator: "DE89 3704 0044 0532 0130 00".
    static QString printFormat(const QString &text, QChar separator = u' ');
    // IBAN length of a country ("DE" -> 22), 0 when the country has no IBAN in the table.
    static int ibanLength(const QString &countryCode);
    // The ISO 7064 MOD 97-10 remainder of an electronic-form IBAN (1 for a valid one), -1 when
    // it holds anything but A-Z and 0-9 or is shorter than five characters.
    static int mod97(const QString &electronicIBAN);
};
