#pragma once

#include <QByteArray>
#include <QStringView>

// Natural order of texts, the order a file browser lists names in: ICU's root collation at primary
// strength (letter case and accents do not count) with numeric ordering (a run of digits counts by
// its value, so "file-1" < "file2" < "file10"; spaces and punctuation sort before digits, digits
// before letters, scripts in Unicode's order). The same for every user language, so that keys kept
// in a database stay valid when the language changes.
//
// qmNaturalCollationKey: a byte key whose plain byte order (memcmp, SQLite's BLOB order) is that
// order; texts that differ only in case or accents get equal keys. Never contains a zero byte.
// Thread-safe: each thread uses a collator of its own.
QByteArray qmNaturalCollationKey(QStringView text);

// Names the collation the keys come from (ICU's collator version and the settings above). Keys made
// under another name are not comparable with new ones and must be rebuilt.
QByteArray qmNaturalCollationVersion();
