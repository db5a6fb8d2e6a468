#include "platform/objectstore/QmTextFolding.h"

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
    const QString folded = qmFoldedText(text.size() > 120 ? text.left(120) : text);
    const QChar *p = folded.constData();
    const qsizetype n = folded.size();
    // Worst case: 3 bytes per UTF-16 unit, 2 more per digit run.
    QByteArray key(n * 3 + 2, Qt::Uninitialized);
    char *out = key.data();
    for (qsizetype i = 0; i < n;) {
        const char16_t u = p[i].unicode();
        if (u >= '0' && u <= '9') {
            qsizetype j = i;
            while (j < n && p[j].unicode() >= '0' && p[j].unicode() <= '9')
                ++j;
            qsizetype start = i;
            while (start < j - 1 && p[start].unicode() == '0')
                ++start;
            // A digit run sorts before letters and by value: marker, length, digits.
            const qsizetype len = std::min<qsizetype>(j - start, 200);
            *out++ = char(0x01);
            *out++ = char(0x20 + len);
            for (qsizetype k = start; k < start + len; ++k)
                *out++ = char(p[k].unicode());
            i = j;
            continue;
        }
        if (u < 0x80) {
            *out++ = char(u);
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && p[j].unicode() >= 0x80)
            ++j;
        const QByteArray utf8 = QStringView(p + i, j - i).toUtf8();
        memcpy(out, utf8.constData(), size_t(utf8.size()));
        out += utf8.size();
        i = j;
    }
    key.truncate(out - key.constData());
    return key;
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
