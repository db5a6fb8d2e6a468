#include "platform/objectstore/QmTextFolding.h"

#include "foundation/QmCollation.h"

#include <QVarLengthArray>

#include <array>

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

QByteArray qmNaturalSortKey(const QString &text)
{
    qsizetype n = std::min<qsizetype>(text.size(), 120);
    if (n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;   // never half a character
    return qmNaturalCollationKey(QStringView(text).left(n));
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
