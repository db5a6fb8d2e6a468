#include "platform/objectstore/QmTextFolding.h"

#include "foundation/QmCollation.h"

#include <QStringList>
#include <QVarLengthArray>

#include <array>
#include <cstdint>

namespace {

QString foldedSlowly(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const auto cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    out = out.toCaseFolded();
    // Letters without a decomposition that users still type without the accent.
    out.replace(QChar(0x00DF), QLatin1String("ss"));
    out.replace(QChar(0x00F8), QLatin1Char('o'));
    out.replace(QChar(0x0142), QLatin1Char('l'));
    out.replace(QChar(0x0111), QLatin1Char('d'));
    out.replace(QChar(0x00E6), QLatin1String("ae"));
    out.replace(QChar(0x0153), QLatin1String("oe"));
    return out;
}

// Every character below U+0250 is a starter whose folded form does not depend on its neighbours,
// so a text made of them folds character by character through a table of their folded forms.
constexpr char16_t kTableEnd = 0x250;

const std::array<QString, kTableEnd> &foldTable()
{
    static const std::array<QString, kTableEnd> table = [] {
        std::array<QString, kTableEnd> t;
        for (char16_t c = 0x80; c < kTableEnd; ++c)
            t[c] = foldedSlowly(QString(QChar(c)));
        return t;
    }();
    return table;
}

// Natural sort keys of ASCII texts without the collator. In its root collation every ASCII character
// but the controls has a primary weight of its own (no contraction, no compression of neighbours), and
// a run of digits gets one numeric weight; so the key is the characters' weights in a row, the digit
// runs encoded as the collator encodes them. The weights come from the collator itself, and a probe
// against it on first use leaves every text to the collator when its keys are built otherwise.
class AsciiSortKeys
{
public:
    AsciiSortKeys()
    {
        for (char16_t c = 0; c < 128; ++c) {
            const QByteArray key = qmNaturalCollationKey(QStringView(&c, 1));
            if (key.isEmpty() || key.size() > 3)
                continue; // ignorable or unexpected: the collator decides
            m_length[c] = uint8_t(key.size());
            std::copy(key.begin(), key.end(), m_weight[c].begin());
        }
        const QByteArray zero = qmNaturalCollationKey(u"0");
        m_usable = zero.size() == 2 && uint8_t(zero[1]) == 2;
        if (!m_usable)
            return;
        m_numericLead = uint8_t(zero[0]);
        for (char16_t d = '0'; d <= '9'; ++d)
            m_usable = m_usable && m_length[d] == 2 && m_weight[d][0] == m_numericLead
                && m_weight[d][1] == 2 + (d - '0');
        m_usable = m_usable && probe();
    }

    // The key's length, written at out (room for 3 bytes a character), or -1 when the text is left
    // to the collator. At most 120 characters.
    qsizetype key(QStringView text, uint8_t *out) const
    {
        const qsizetype n = text.size();
        if (!m_usable || n > kMaxCharacters)
            return -1;
        const char16_t *p = text.utf16();
        uint8_t *o = out;
        for (qsizetype i = 0; i < n;) {
            const char16_t c = p[i];
            if (c >= 128)
                return -1;
            if (char16_t(c - '0') <= 9) {
                qsizetype end = i + 1;
                while (end < n && char16_t(p[end] - '0') <= 9)
                    ++end;
                o = appendNumber(p + i, end - i, o);
                i = end;
                continue;
            }
            const uint8_t length = m_length[c];
            if (!length)
                return -1;
            // Three bytes are always there to write; the key goes on after the character's own.
            o[0] = m_weight[c][0];
            o[1] = m_weight[c][1];
            o[2] = m_weight[c][2];
            o += length;
            ++i;
        }
        return o - out;
    }

    static constexpr qsizetype kMaxCharacters = 120;
    static constexpr qsizetype kRoom = 3 * kMaxCharacters + 8;

private:
    // The collator's numeric weight of a digit run (at most 254 digits), written at o; no more bytes
    // than digits, plus two.
    uint8_t *appendNumber(const char16_t *digits, qsizetype length, uint8_t *o) const
    {
        while (length > 1 && digits[0] == '0')
            ++digits, --length;
        auto digit = [&](qsizetype i) { return int(digits[i] - '0'); };
        *o++ = m_numericLead;
        if (length <= 7) {
            qint64 value = 0;
            for (qsizetype i = 0; i < length; ++i)
                value = value * 10 + digit(i);
            if (value < 74) {
                *o++ = uint8_t(2 + value);
                return o;
            }
            value -= 74;
            if (value < 40 * 254) {
                *o++ = uint8_t(76 + value / 254);
                *o++ = uint8_t(2 + value % 254);
                return o;
            }
            value -= 40 * 254;
            if (value < 16 * 254 * 254) {
                *o++ = uint8_t(116 + value / (254 * 254));
                *o++ = uint8_t(2 + value / 254 % 254);
                *o++ = uint8_t(2 + value % 254);
                return o;
            }
        }
        // Pairs of digits after their count, trailing "00" pairs left out, the last one lowered by one;
        // three pairs a weight after the first, which holds the count and two.
        *o++ = uint8_t(132 - 4 + (length + 1) / 2);
        while (digit(length - 1) == 0 && digit(length - 2) == 0)
            length -= 2;
        int room = 2;
        for (qsizetype pos = 0; pos < length;) {
            int pair;
            if (pos == 0 && (length & 1)) {
                pair = digit(0);
                pos = 1;
            } else {
                pair = digit(pos) * 10 + digit(pos + 1);
                pos += 2;
            }
            if (room == 0) {
                *o++ = m_numericLead;
                room = 3;
            }
            *o++ = uint8_t(11 + 2 * pair - (pos >= length ? 1 : 0));
            --room;
        }
        return o;
    }

    bool probe() const
    {
        QStringList probes;
        for (char16_t c = 0; c < 128; ++c) {
            const QChar q(c);
            probes << QString(q) << QStringLiteral("a") + q + QStringLiteral("b") << QString(q) + q
                   << QStringLiteral("1") + q + QStringLiteral("2");
        }
        for (const char *t : { "0", "00", "007", "73", "74", "10233", "10234", "1042489", "1042490",
                 "9999999", "10000000", "1000000000000", "120000000000001", "123456789012345678901234567890",
                 "0000000000000000000000001", "x10 y2-3.4", "Rechnung 2024-10 (1)", "\r\n a\tb" })
            probes << QString::fromLatin1(t);
        probes << QString(QLatin1Char('9')).repeated(120)
               << QStringLiteral("1").repeated(17) + QStringLiteral("0").repeated(40);
        uint8_t fast[kRoom];
        for (const QString &t : std::as_const(probes)) {
            const qsizetype n = key(t, fast);
            if (n >= 0 && QByteArray(reinterpret_cast<const char *>(fast), n) != qmNaturalCollationKey(t))
                return false;
        }
        return true;
    }

    bool m_usable = false;
    uint8_t m_numericLead = 0;
    std::array<uint8_t, 128> m_length {};
    std::array<std::array<uint8_t, 3>, 128> m_weight {};
};

} // namespace

QString qmFoldedText(const QString &text)
{
    const QChar *p = text.constData();
    const qsizetype n = text.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        if (u >= kTableEnd)
            return foldedSlowly(text);
        ascii = ascii && u < 0x80;
    }
    if (ascii) {
        // The common case: lower-case in place.
        QString out = text;
        QChar *o = out.data();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = o[i].unicode();
            if (u >= 'A' && u <= 'Z')
                o[i] = QChar(u + 32);
        }
        return out;
    }
    const std::array<QString, kTableEnd> &table = foldTable();
    QVarLengthArray<char16_t, 4096> out;
    out.reserve(n + 16);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        if (u >= 0x80) {
            const QString &f = table[u];
            out.append(reinterpret_cast<const char16_t *>(f.constData()), f.size());
        } else {
            out.append(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u);
        }
    }
    return QString(reinterpret_cast<const QChar *>(out.constData()), out.size());
}

namespace {

QStringView sortedPart(const QString &text)
{
    qsizetype n = std::min<qsizetype>(text.size(), 120);
    if (n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;   // never half a character
    return QStringView(text).left(n);
}

const AsciiSortKeys &asciiSortKeys()
{
    static const AsciiSortKeys keys;
    return keys;
}

} // namespace

QByteArray qmNaturalSortKey(const QString &text)
{
    const QStringView cut = sortedPart(text);
    uint8_t bytes[AsciiSortKeys::kRoom];
    const qsizetype n = asciiSortKeys().key(cut, bytes);
    if (n >= 0)
        return QByteArray(reinterpret_cast<const char *>(bytes), n);
    return qmNaturalCollationKey(cut);
}

void qmNaturalSortKey(const QString &text, QByteArray &out)
{
    const QStringView cut = sortedPart(text);
    if (cut.size() <= AsciiSortKeys::kMaxCharacters) {
        out.resize(AsciiSortKeys::kRoom);
        const qsizetype n = asciiSortKeys().key(cut, reinterpret_cast<uint8_t *>(out.data()));
        if (n >= 0) {
            out.resize(n);
            return;
        }
    }
    out = qmNaturalCollationKey(cut);
}

bool qmFoldingKeepsText(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (u >= 'A' && u <= 'Z'))
            return false;
    }
    return true;
}
