#pragma once

#include <QString>

// Bounds of the texts that come from outside (mail headers, packages, records, scripts' findings).
// A title is in the shared log and painted in every list of every device: a text of megabytes
// would stall each of them, so the import cuts it.
namespace QmTextBounds
{
inline constexpr qsizetype title = 1000;
inline constexpr qsizetype notes = 100000;
inline constexpr qsizetype name = 500; // contacts, categories, tags
inline constexpr qsizetype fileNameBytes = 255; // as the file systems allow
}

// The text cut to at most maxLength UTF-16 units, never inside a surrogate pair; unchanged when shorter.
[[nodiscard]] QString qmBoundedText(const QString &text, qsizetype maxLength);

// A file name of at most QmTextBounds::fileNameBytes UTF-8 bytes: the stem is cut, a short suffix
// (".pdf") kept.
[[nodiscard]] QString qmBoundedFileName(const QString &name);
