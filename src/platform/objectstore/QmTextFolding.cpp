#include "platform/objectstore/QmTextFolding.h"

#include "foundation/QmCollation.h"

namespace {

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

QString qmFoldedText(const QString &text)
{
    if (isAscii(text)) {
        // The common case: no normalisation needed, lower-case in place.
        QString out = text;
        QChar *p = out.data();
        for (qsizetype i = 0, n = out.size(); i < n; ++i) {
            const char16_t u = p[i].unicode();
            if (u >= 'A' && u <= 'Z')
                p[i] = QChar(u + 32);
        }
        return out;
    }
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
