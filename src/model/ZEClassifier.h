#pragma once

#include <QString>

class DocumentSchema;

// The classifier key: a short text made from the first usable lines of a document's recognised
// text. Documents with equal keys are taken to come from the same sender. The import pipeline stores
// it in `metaData`.
class ZEClassifier
{
public:
    ZEClassifier() = delete;

    // At most 12 characters (ASCII letters and blanks), or "" when no key can be made. Never fails;
    // thread-safe. The document form reads `content` (on the record's context queue).
    static QString classifierKey(const DocumentSchema *document);
    static QString classifierKey(const QString &text);
};
