/*
 * Walks raw XML bytes from one '<' to the next and stops at the first bound that is passed.
 * Comments, CDATA sections and instructions are jumped over whole, so markup inside them is not
 * counted, while tags move the depth and the element count. Tag names are not matched, so ok says
 * that the bounds hold, not that the document is well-formed. The verdict can then be turned into
 * text for messages.
 */
#include "foundation/QmOutsideXml.h"

#include <cstring>

namespace {

// Index just past `end` at or after `from`, or -1.
qsizetype skipPast(const QByteArray &xml, qsizetype from, const char *end)
{
    const qsizetype at = xml.indexOf(end, from);
    return at < 0 ? -1 : at + qsizetype(std::strlen(end));
}

bool startsWithAt(const QByteArray &xml, qsizetype at, const char *text, bool caseless = false)
{
    const qsizetype n = qsizetype(std::strlen(text));
    if (at + n > xml.size())
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char c = xml.at(at + i);
        // Only the input byte is folded, so a text compared caselessly must be given in capitals.
        if (caseless && c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != text[i])
            return false;
    }
    return true;
}

} // namespace

QmOutsideXmlVerdict qmCheckOutsideXml(const QByteArray &xml, const QmOutsideXmlLimits &limits)
{
    if (xml.isEmpty())
        return QmOutsideXmlVerdict::empty;
    if (xml.size() > limits.maxBytes)
        return QmOutsideXmlVerdict::tooLarge;
    qint64 depth = 0;
    qint64 elements = 0;
    qsizetype at = 0;
    const qsizetype size = xml.size();
    while (true) {
        at = xml.indexOf('<', at);
        if (at < 0)
            return QmOutsideXmlVerdict::ok;
        if (startsWithAt(xml, at, "<!--")) {
            // The search starts behind the opening, so the dashes of "<!-->" cannot also close it.
            at = skipPast(xml, at + 4, "-->");
        } else if (startsWithAt(xml, at, "<![CDATA[")) {
            at = skipPast(xml, at + 9, "]]>");
        } else if (startsWithAt(xml, at, "<?")) {
            at = skipPast(xml, at + 2, "?>");
        } else if (startsWithAt(xml, at, "<!DOCTYPE", true) || startsWithAt(xml, at, "<!ENTITY", true)) {
            return QmOutsideXmlVerdict::documentType;
        } else if (startsWithAt(xml, at, "</")) {
            at = skipPast(xml, at + 2, ">");
            // Surplus end tags leave the depth at zero, so they give later start tags no extra
            // room.
            if (depth > 0)
                --depth;
        } else {
            // A start tag: '>' inside a quoted attribute value does not end it.
            qsizetype i = at + 1;
            char quote = 0;
            for (; i < size; ++i) {
                const char c = xml.at(i);
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (i >= size)
                return QmOutsideXmlVerdict::malformed;
            if (++elements > limits.maxElements)
                return QmOutsideXmlVerdict::tooManyElements;
            // A self-closing tag counts as an element but adds no depth: "<a><b/></a>" reaches
            // depth 1. With maxDepth 64 the 65th open tag is refused.
            if (xml.at(i - 1) != '/' && ++depth > limits.maxDepth)
                return QmOutsideXmlVerdict::tooDeep;
            at = i + 1;
        }
        // Catches the -1 of every skipPast above; it must come before the next indexOf, which
        // would take a negative start as counted from the end.
        if (at < 0)
            return QmOutsideXmlVerdict::malformed;
    }
}

QString qmOutsideXmlReason(QmOutsideXmlVerdict verdict)
{
    switch (verdict) {
    case QmOutsideXmlVerdict::ok:
        return QString();
    case QmOutsideXmlVerdict::empty:
        return QStringLiteral("The XML file is empty.");
    case QmOutsideXmlVerdict::tooLarge:
        return QStringLiteral("The XML file is too large.");
    case QmOutsideXmlVerdict::tooDeep:
        return QStringLiteral("The XML file is nested too deeply.");
    case QmOutsideXmlVerdict::tooManyElements:
        return QStringLiteral("The XML file has too many elements.");
    case QmOutsideXmlVerdict::documentType:
        return QStringLiteral("The XML file declares a document type.");
    case QmOutsideXmlVerdict::malformed:
        return QStringLiteral("The XML file is not well-formed.");
    }
    return QString();
}
