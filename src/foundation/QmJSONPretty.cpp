/*
 * Lays out compact JSON in one pass over its bytes, without parsing: a depth counter sets the
 * indent, and a flag marks when the pass is inside a text, where brackets, commas and colons are
 * copied as they are. The value form first makes the canonical text, then hands it to this pass.
 */
#include "foundation/QmJSONPretty.h"

#include "foundation/QmJSON.h"

QByteArray qmJSONPrettyString(const QVariant &value, bool skipNil)
{
    return qmJSONPrettyLayout(qmJSONString(value, skipNil));
}

QByteArray qmJSONPrettyLayout(const QByteArray &compact)
{
    QByteArray out;
    out.reserve(compact.size() + compact.size() / 2);
    int depth = 0;
    bool inString = false;
    auto newline = [&] {
        out += '\n';
        out.append(QByteArray(depth * 2, ' '));
    };
    for (qsizetype i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (inString) {
            out += c;
            // An escape is copied as a pair, so the quote in \" does not end the text.
            if (c == '\\' && i + 1 < compact.size())
                out += compact[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            out += c;
            break;
        case '{':
        case '[': {
            const char close = c == '{' ? '}' : ']';
            if (i + 1 < compact.size() && compact[i + 1] == close) { // keep {} and [] on one line
                out += c;
                out += close;
                ++i;
                break;
            }
            out += c;
            ++depth;
            newline();
            break;
        }
        case '}':
        case ']':
            // Drops before the line break, so the closing bracket lines up with the line that
            // opened it.
            --depth;
            newline();
            out += c;
            break;
        case ',':
            out += c;
            newline();
            break;
        case ':':
            out += ": ";
            break;
        default:
            out += c;
        }
    }
    return out;
}
