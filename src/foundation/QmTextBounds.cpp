#include "foundation/QmTextBounds.h"

QString qmBoundedText(const QString &text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    qsizetype end = qMax<qsizetype>(0, maxLength);
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

QString qmBoundedFileName(const QString &name)
{
    if (name.size() <= QmTextBounds::fileNameBytes / 4 || name.toUtf8().size() <= QmTextBounds::fileNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - suffix.size());
    const qsizetype room = QmTextBounds::fileNameBytes - suffix.toUtf8().size();
    // Cut by characters until the UTF-8 form fits; at most four bytes each.
    stem = qmBoundedText(stem, room);
    while (!stem.isEmpty() && stem.toUtf8().size() > room)
        stem = qmBoundedText(stem, stem.size() - qMax<qsizetype>(1, (stem.toUtf8().size() - room) / 4));
    return stem + suffix;
}
