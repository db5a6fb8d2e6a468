/*
 * Shortens and cleans text so that it fits a length in UTF-16 units or, for file names, in UTF-8
 * bytes. Both the file name and the outside text functions make their final cuts through
 * qmBoundedText, which keeps surrogate pairs whole. Text that already fits and holds nothing to
 * replace comes back unchanged.
 */
#include "foundation/QmTextBounds.h"

QString qmBoundedText(const QString &text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    qsizetype end = qMax<qsizetype>(0, maxLength);
    // A pair cut in half loses its first unit too, so the result may be one shorter than
    // maxLength.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

QString qmBoundedFileName(const QString &name)
{
    // A UTF-16 unit takes at most three UTF-8 bytes, so a name this short fits without being
    // converted.
    if (name.size() <= QmTextBounds::fileNameBytes / 4 || name.toUtf8().size() <= QmTextBounds::fileNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no suffix, and one longer than 16 units with its dot is cut as part of
    // the stem.
    const QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - suffix.size());
    const qsizetype room = QmTextBounds::fileNameBytes - suffix.toUtf8().size();
    // Cut by characters until the UTF-8 form fits; at most four bytes each.
    stem = qmBoundedText(stem, room);
    // Being 60 bytes over removes 15 units, then the size is measured again; the minimum of one
    // keeps the loop moving when the excess is below four.
    while (!stem.isEmpty() && stem.toUtf8().size() > room)
        stem = qmBoundedText(stem, stem.size() - qMax<qsizetype>(1, (stem.toUtf8().size() - room) / 4));
    return stem + suffix;
}

namespace
{
bool isBidiControl(char16_t u)
{
    return (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

bool isLineBreak(char16_t u)
{
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Tab and most line breaks match here as well, so callers that keep them must test for those
// first.
bool isControl(char16_t u)
{
    return u < 0x20 || (u >= 0x7f && u < 0xa0);
}
} // namespace

QString qmOutsideText(const QString &text, qsizetype maxLength, QmTextLines lines)
{
    const qsizetype size = text.size();
    qsizetype first = 0;
    while (first < size) {
        const char16_t u = text.at(first).unicode();
        if (u >= 0x20 && u < 0x7f) {
            ++first;
            continue;
        }
        if (isControl(u) || isBidiControl(u) || u == 0x2028 || u == 0x2029)
            break;
        ++first;
    }
    if (first == size)
        return qmBoundedText(text, maxLength);
    QString out = text.left(first);
    out.reserve(qMin(size, maxLength + 1));
    const bool several = lines == QmTextLines::several;
    bool spaced = false; // the last character kept stands for a run of spacing controls
    // Collects one unit beyond the limit, so that the final cut can notice a surrogate pair lying
    // across it.
    for (qsizetype i = first; i < size && out.size() <= maxLength; ++i) {
        const char16_t u = text.at(i).unicode();
        if (isBidiControl(u))
            continue;
        if (several) {
            if (u == u'\t')
                out += QLatin1Char('\t');
            else if (isLineBreak(u)) {
                // "\r\n" gives one line feed, as the '\r' has already written it.
                if (u != u'\n' || i == 0 || text.at(i - 1) != QLatin1Char('\r'))
                    out += QLatin1Char('\n');
            } else if (!isControl(u))
                out += QChar(u);
        } else if (isLineBreak(u) || u == u'\t') {
            // "a\r\n\tb" becomes "a b"; dropped controls within the run do not end it.
            if (!spaced)
                out += QLatin1Char(' ');
            spaced = true;
        } else if (!isControl(u)) {
            out += QChar(u);
            spaced = false;
        }
    }
    return qmBoundedText(out, maxLength);
}
