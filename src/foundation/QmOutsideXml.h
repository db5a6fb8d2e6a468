#pragma once

#include <QByteArray>
#include <QString>

// Bounds for XML that comes from outside (e-invoices, attachments). The script side parses into a
// tree whose marking by the engine's collector overruns on deep nesting and ends the process, so
// every bound is checked on the raw bytes, in one pass, before anything builds a tree.
struct QmOutsideXmlLimits
{
    qint64 maxBytes = 20 * 1024 * 1024;
    int maxDepth = 64;
    qint64 maxElements = 200000;
};

enum class QmOutsideXmlVerdict { ok, empty, tooLarge, tooDeep, tooManyElements, documentType, malformed };

// Scans the markup without building anything: linear time, constant memory, no recursion. Depth
// and count are those of the tags as written, so a malformed document is refused as soon as a bound
// is passed, never later. `documentType` for any DOCTYPE or ENTITY declaration; `malformed` only for
// markup that never closes (a tag, comment, section or instruction running to the end).
// Thread-safe; never throws.
[[nodiscard]] QmOutsideXmlVerdict qmCheckOutsideXml(const QByteArray &xml, const QmOutsideXmlLimits &limits = {});

// English text of a verdict for logs and messages ("The XML is nested too deeply.").
QString qmOutsideXmlReason(QmOutsideXmlVerdict verdict);
