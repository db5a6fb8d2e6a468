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

// How a text from outside may run: on one line (titles, names, file names) or over several (notes).
enum class QmTextLines { one, several };

// A text from outside (a package, a file name, a mail, a record, a script's findings) as the
// program keeps it, cut to at most maxLength UTF-16 units as qmBoundedText cuts: without control
// characters, which could fake lines or drive a terminal, and without the bidirectional overrides
// and isolates (U+202A..U+202E, U+2066..U+2069) that draw "gpj.pdf" as "fdp.jpg". A run of line
// breaks, tabs and other spacing controls becomes one space in a one-line text; in a text of several
// lines tabs stay and every line break becomes a line feed. Thread-safe.
[[nodiscard]] QString qmOutsideText(const QString &text, qsizetype maxLength, QmTextLines lines = QmTextLines::one);

// A file name of at most QmTextBounds::fileNameBytes UTF-8 bytes: the stem is cut, a short suffix
// (".pdf") kept.
[[nodiscard]] QString qmBoundedFileName(const QString &name);
