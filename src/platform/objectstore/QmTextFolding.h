#pragma once

#include <QByteArray>
#include <QString>

// Case folding and removal of diacritics ("Ärger" -> "arger", "ÉCOLE" -> "ecole"); the form the store
// keeps in its shadow columns and that CONTAINS[cd], BEGINSWITH[cd] and ==[cd] compare. Thread-safe.
QString qmFoldedText(const QString &text);

// A byte key whose plain byte order is the natural order of texts (qmNaturalCollationKey: case and
// accents do not count, digit runs by value, "file-1" < "file2" < "file10", "x 2" < "x10"). Only the
// first 120 characters count. Keys depend on qmNaturalCollationVersion(); the store rebuilds its
// kept keys when that changes.
QByteArray qmNaturalSortKey(const QString &text);
// The same key written into `out`, reusing its room (for many keys in a row).
void qmNaturalSortKey(const QString &text, QByteArray &out);

// True when qmFoldedText(text) is text itself (ASCII without capitals); cheap, no allocation.
bool qmFoldingKeepsText(const QString &text);
