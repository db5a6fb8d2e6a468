/*
 * Wraps ICU regular expressions for QString and adds named groups whose names may hold "-" and "_"
 * or start with a digit. Before compiling, build() scans the pattern once to number the groups
 * and, if there are names, again to write it with plain groups and numbered back-references. The
 * compiled result is not changed afterwards; each search makes its own matcher, and
 * enumerateMatchesInString is the one loop behind the other search methods. regexWithPattern adds
 * a cache guarded by a mutex. A pattern that fails to compile leaves an object that finds nothing.
 */
#include "foundation/ZERegex.h"

#include "foundation/QmAssert.h"
#include "foundation/QmLogger.h"

#include <QCache>
#include <QMutex>

#include <unicode/regex.h>
#include <unicode/utypes.h>

#include <memory>

// pattern keeps the text as given, not the rewritten one handed to ICU. compiled stays null when
// ICU refuses the pattern, which is what isValid() and the searches test.
struct ZERegex::Private {
    QString pattern;
    uint32_t options = 0;
    QHash<QString, int> names;
    std::unique_ptr<icu::RegexPattern> compiled;
};

namespace
{

// ICU and QString both use UTF-16, so ICU's offsets serve as QString positions without conversion.
// The false tells ICU not to count on a terminating zero.
icu::UnicodeString aliasOf(const QString &text)
{
    // Read-only alias: no copy; the QString must outlive the UnicodeString.
    return icu::UnicodeString(false, reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}

// Wider than ICU's own rule for group names, which allows only ASCII letters and digits. That does
// no harm, because the second scan replaces defined names by numbers before ICU sees the pattern.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-';
}

// Walks the pattern the way the engine reads it, so that only real group openings count.
// With `names` filled (second pass) it writes the rewritten pattern to `out`.
struct PatternScan {
    // A reference, so the pattern must outlive the scan.
    const QString &p;
    bool comments;
    QHash<QString, int> names; // result of the first pass
    QStringList definedTwice; // names defined more than once
    int groups = 0;
    QString out;

    PatternScan(const QString &pattern, bool commentsMode)
        : p(pattern)
        , comments(commentsMode)
    {
    }

    // Length of a valid "(?<name>" opening at i, the name in `name`; 0 when there is none.
    qsizetype namedOpening(qsizetype i, QString &name) const
    {
        // The character after "(?<" rules out the look-behinds "(?<=" and "(?<!". For "(?<0-DAY>"
        // j stops 8 characters after i and the result is 9. With an empty name or no closing ">"
        // the result is 0, and the text goes to ICU as it stands.
        const qsizetype n = p.size();
        if (i + 3 >= n || p[i + 1] != u'?' || p[i + 2] != u'<' || p[i + 3] == u'=' || p[i + 3] == u'!')
            return 0;
        qsizetype j = i + 3;
        while (j < n && isNameChar(p[j]))
            ++j;
        if (j == i + 3 || j >= n || p[j] != u'>')
            return 0;
        name = p.mid(i + 3, j - i - 3);
        return j + 1 - i;
    }

    // Both passes take the same path through the pattern, so a group gets the same number in each.
    // Two are needed because a back-reference can be written only when the final numbers are
    // known. "(?<y>[0-9]+)-\k<y>" becomes "([0-9]+)-(?:\1)".
    void run(bool rewrite, const QHash<QString, int> &finalNames)
    {
        const qsizetype n = p.size();
        qsizetype i = 0;
        auto copy = [&](qsizetype from, qsizetype to) {
            if (rewrite)
                out += QStringView(p).mid(from, to - from);
        };
        while (i < n) {
            const QChar c = p[i];
            if (c == u'\\') {
                if (i + 1 >= n) {
                    copy(i, n);
                    break;
                }
                const QChar e = p[i + 1];
                // Everything up to "\E" is literal, so a "(" in it opens no group; without "\E"
                // the quotation runs to the end of the pattern.
                if (e == u'Q') {
                    qsizetype end = p.indexOf(QStringLiteral("\\E"), i + 2);
                    end = end < 0 ? n : end + 2;
                    copy(i, end);
                    i = end;
                    continue;
                }
                if (e == u'k' && i + 2 < n && p[i + 2] == u'<') {
                    const qsizetype close = p.indexOf(u'>', i + 3);
                    if (close > 0) {
                        // The "(?:...)" keeps a following digit apart from the group number:
                        // "\k<y>0" turns into "(?:\1)0" and not into "\10". An unknown name is
                        // copied unchanged, which leaves the verdict to ICU.
                        const QString name = p.mid(i + 3, close - i - 3);
                        if (rewrite && finalNames.contains(name))
                            out += QStringLiteral("(?:\\%1)").arg(finalNames.value(name));
                        else
                            copy(i, close + 1);
                        i = close + 1;
                        continue;
                    }
                }
                // The escaped character goes along with its backslash, so "\(" or "\[" is not
                // taken for an opening.
                copy(i, i + 2);
                i += 2;
                continue;
            }
            // Inside a set "(" is an ordinary character. Sets can nest, as in "[[:alpha:]_]",
            // hence the depth count; stopping at the first "]" would end this one too early.
            if (c == u'[') {
                qsizetype j = i + 1;
                if (j < n && p[j] == u'^')
                    ++j;
                if (j < n && p[j] == u']')
                    ++j; // a leading "]" is literal
                int depth = 1;
                while (j < n && depth > 0) {
                    if (p[j] == u'\\')
                        j += 2;
                    else {
                        if (p[j] == u'[')
                            ++depth;
                        else if (p[j] == u']')
                            --depth;
                        ++j;
                    }
                }
                // A backslash as the last character pushes j one past n.
                j = qMin(j, n);
                copy(i, j);
                i = j;
                continue;
            }
            // Only in comments mode does "#" start a comment, and a "(" within it must not be
            // counted.
            if (comments && c == u'#') {
                qsizetype end = p.indexOf(u'\n', i);
                end = end < 0 ? n : end + 1;
                copy(i, end);
                i = end;
                continue;
            }
            if (c == u'(') {
                // An inline comment ends at the first ")", whatever stands in between.
                if (i + 2 < n && p[i + 1] == u'?' && p[i + 2] == u'#') {
                    qsizetype end = p.indexOf(u')', i);
                    end = end < 0 ? n : end + 1;
                    copy(i, end);
                    i = end;
                    continue;
                }
                QString name;
                // A named group becomes a plain "(" in the same place, so it still captures and
                // the numbers of the groups around it do not shift.
                if (const qsizetype len = namedOpening(i, name)) {
                    ++groups;
                    if (!rewrite) {
                        if (names.contains(name))
                            definedTwice.append(name);
                        names.insert(name, groups); // a later definition wins
                    }
                    if (rewrite)
                        out += u'(';
                    i += len;
                    continue;
                }
                // Named groups are dealt with above, so "(?" here opens something that does not
                // capture, such as "(?:" or a look-around. Counting it would shift the numbers of
                // all later groups.
                if (!(i + 1 < n && p[i + 1] == u'?'))
                    ++groups;
                copy(i, i + 1);
                ++i;
                continue;
            }
            copy(i, i + 1);
            ++i;
        }
    }
};

// Translates option by option, so the values of the class's own flags need not match ICU's. A bit
// without a branch here has no effect on the engine.
uint32_t icuFlags(uint32_t options)
{
    uint32_t flags = 0;
    if (options & ZERegex::CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & ZERegex::AllowCommentsAndWhitespace)
        flags |= UREGEX_COMMENTS;
    if (options & ZERegex::IgnoreMetacharacters)
        flags |= UREGEX_LITERAL;
    if (options & ZERegex::DotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    if (options & ZERegex::AnchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    if (options & ZERegex::UseUnixLineSeparators)
        flags |= UREGEX_UNIX_LINES;
    if (options & ZERegex::UseUnicodeWordBoundaries)
        flags |= UREGEX_UWORD;
    return flags;
}

// Returns an object in every case, even after a failed compile, so the methods can follow d
// without a null test and need to look only at compiled.
std::shared_ptr<const ZERegex::Private> build(const QString &pattern, uint32_t options)
{
    auto d = std::make_shared<ZERegex::Private>();
    d->pattern = pattern;
    d->options = options;

    QString rewritten = pattern;
    // A literal pattern has no groups, and rewriting a "(?<a>" in it would change the very text to
    // be found.
    if (!(options & ZERegex::IgnoreMetacharacters)) {
        PatternScan scan(pattern, options & ZERegex::AllowCommentsAndWhitespace);
        scan.run(false, {});
        for (qsizetype k = 0; k < scan.definedTwice.size(); ++k)
            QM_ASSERT_FAILED("Only define once!", "!self->_groupNameMappings[label]");
        d->names = scan.names;
        if (!d->names.isEmpty()) {
            PatternScan second(pattern, options & ZERegex::AllowCommentsAndWhitespace);
            second.run(true, d->names);
            rewritten = second.out;
        }
    }

    UParseError parseError {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source(
        reinterpret_cast<const char16_t *>(rewritten.utf16()), int32_t(rewritten.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled) {
        qmLog().debug(QStringLiteral("••• error = %1 at offset %2 in pattern %3")
                          .arg(QString::fromLatin1(u_errorName(status)))
                          .arg(parseError.offset)
                          .arg(pattern));
        QM_ASSERT_FAILED("An important assertion did fail. Please send this error.", "!!(_regex)");
    } else {
        d->compiled = std::move(compiled);
    }
    return d;
}

// lock is needed for lookups too, because QCache::object() updates the order of use. Entries are
// inserted at the default cost of 1, so up to 512 patterns are kept and the least recently used go
// first.
struct Cache {
    QMutex lock;
    QCache<QString, ZERegex> entries { 512 };
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

} // namespace

ZERegex ZERegex::regexWithPattern(const QString &pattern, uint32_t options, bool useCache)
{
    if (!useCache)
        return ZERegex(pattern, options);
    // The options are written as a plain number without "/", so the last "/" always separates them
    // and two different pairs of pattern and options cannot share a key.
    const QString key = pattern + u'/' + QString::number(options);
    Cache &c = cache();
    {
        QMutexLocker locker(&c.lock);
        // The copy is made before the lock is released; the object behind the pointer could be
        // deleted by another thread's insert right after.
        if (const ZERegex *hit = c.entries.object(key))
            return *hit;
    }
    ZERegex made(pattern, options); // compiled outside the lock
    QMutexLocker locker(&c.lock);
    if (const ZERegex *hit = c.entries.object(key))
        return *hit; // another thread was quicker; keep one object per key
    // The cache owns the new object and deletes it on eviction, while copies given out earlier
    // live on through their shared d. A pattern that failed is stored as well, so it is not
    // compiled and reported again while it stays cached.
    c.entries.insert(key, new ZERegex(made));
    return made;
}

ZERegex::ZERegex(const QString &pattern, uint32_t options)
    : d(build(pattern, options))
{
}

const QString &ZERegex::pattern() const
{
    return d->pattern;
}

uint32_t ZERegex::options() const
{
    return d->options;
}

bool ZERegex::isValid() const
{
    return d->compiled != nullptr;
}

const QHash<QString, int> &ZERegex::groupNameMappings() const
{
    return d->names;
}

int ZERegex::captureGroupCount() const
{
    if (!d->compiled)
        return 0;
    // ICU tells the count through a matcher, so one is made without input just to ask. Named and
    // unnamed groups both count, the whole match does not.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(d->compiled->matcher(status));
    return U_SUCCESS(status) && matcher ? matcher->groupCount() : 0;
}

void ZERegex::enumerateMatchesInString(const QString &text, uint32_t matchingOptions,
    const std::function<void(const ZERegexMatch &, bool &)> &block) const
{
    if (!d->compiled || !block)
        return;
    const QString held = text; // keeps the aliased buffer alive for the matcher
    const icu::UnicodeString input = aliasOf(held);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(d->compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        return;
    if (matchingOptions & MatchingWithTransparentBounds)
        matcher->useTransparentBounds(true);
    if (matchingOptions & MatchingWithoutAnchoringBounds)
        matcher->useAnchoringBounds(false);
    const bool anchored = matchingOptions & MatchingAnchored;
    const int groups = matcher->groupCount();
    // Anchored matches must follow one another without a gap from position 0. With the pattern
    // "a", the text "aaba" gives the matches at 0 and 1; the next one starts at 3 instead of the
    // expected 2 and ends the loop.
    int32_t expectedStart = 0;
    // An error during the search sets status and ends the loop quietly; matches already handed to
    // the block stand.
    while (matcher->find(status) && U_SUCCESS(status)) {
        if (anchored && matcher->start(status) != expectedStart)
            break;
        QList<ZERegexMatch::Range> ranges;
        ranges.reserve(groups + 1);
        // Group 0 is the whole match. ICU gives -1 for a group that took no part; it still gets an
        // entry, a default Range, so that list index and group number agree.
        for (int g = 0; g <= groups; ++g) {
            const int32_t s = matcher->start(g, status);
            const int32_t e = matcher->end(g, status);
            ranges.append(s < 0 ? ZERegexMatch::Range {} : ZERegexMatch::Range { s, qsizetype(e - s) });
        }
        expectedStart = matcher->end(status);
        bool stop = false;
        block(ZERegexMatch(held, std::move(ranges), d->names), stop);
        if (stop)
            break;
    }
}

QList<ZERegexMatch> ZERegex::allRegexMatchesInString(const QString &text) const
{
    QList<ZERegexMatch> result;
    enumerateMatchesInString(text, [&](const ZERegexMatch &m, bool &) { result.append(m); });
    return result;
}

QStringList ZERegex::allStringMatchesInString(const QString &text) const
{
    QStringList result;
    enumerateMatchesInString(text, [&](const ZERegexMatch &m, bool &) { result.append(m.stringValue()); });
    return result;
}

// Setting stop ends the search after the first match, so the rest of the text is not scanned.
// Without a match the default object is returned, and matchesInString tells the two apart by
// isValid().
ZERegexMatch ZERegex::firstMatchInString(const QString &text) const
{
    ZERegexMatch first;
    enumerateMatchesInString(text, [&](const ZERegexMatch &m, bool &stop) {
        first = m;
        stop = true;
    });
    return first;
}

bool ZERegex::matchesInString(const QString &text) const
{
    return firstMatchInString(text).isValid();
}

// An unknown name gives the same default range as a group that took no part in the match.
ZERegexMatch::Range ZERegexMatch::rangeForGroupName(const QString &name) const
{
    const auto it = m_groupNames.constFind(name);
    return it == m_groupNames.constEnd() ? Range {} : range(it.value());
}

// A null text means that the group took no part, an empty one that it matched no characters.
// Callers rely on the difference: the date parser uses isNull() to pick its month and year groups.
QString ZERegexMatch::stringForGroup(qsizetype group) const
{
    const Range r = range(group);
    if (!r.isValid())
        return QString();
    QString s = m_text.mid(r.location, r.length);
    if (s.isNull())
        s = QStringLiteral(""); // an empty group is text, not "no text"
    return s;
}

QString ZERegexMatch::stringForGroupName(const QString &name) const
{
    const auto it = m_groupNames.constFind(name);
    return it == m_groupNames.constEnd() ? QString() : stringForGroup(it.value());
}
