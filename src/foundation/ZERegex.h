#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class ZERegexMatch;

// A compiled ICU regular expression that also accepts named groups whose names hold hyphens and
// digits, "(?<3-MONTHNAME>...)", which ICU itself refuses. The wrapper finds the named groups,
// rewrites them as plain numbered groups and keeps a table from name to group number, so that a
// match can be asked for a group's text by name. "\k<name>" back references are rewritten too.
//
// Group numbers follow the engine's own numbering: escaped parentheses, parentheses inside
// character classes, "\Q...\E" quotes and comments (also "#" comments when blanks and comments are
// ignored) never count as groups; non-capturing, look-around, atomic and flag groups do not either.
//
// A pattern that does not compile logs the engine's error and a failed assertion (level warning)
// and gives an expression that matches nothing; isValid() tells.
//
// A ZERegex is an immutable value with shared data: copies are cheap, and one expression may be
// used from several threads at once.
class ZERegex
{
public:
    // The platform's option bits, as stored by callers.
    enum Option : uint32_t {
        CaseInsensitive = 1,
        AllowCommentsAndWhitespace = 2, // blanks ignored, "#" starts a comment up to the line end
        IgnoreMetacharacters = 4, // the whole pattern is literal text
        DotMatchesLineSeparators = 8,
        AnchorsMatchLines = 16, // "^" and "$" also at line breaks
        UseUnixLineSeparators = 32,
        UseUnicodeWordBoundaries = 64,
    };
    // Case-insensitive, blanks and comments ignored, anchors at line breaks.
    static constexpr uint32_t kDefaultOptions
        = CaseInsensitive | AllowCommentsAndWhitespace | AnchorsMatchLines;

    // Matching options of enumerateMatchesInString (the platform's bits; others are ignored).
    enum MatchingOption : uint32_t {
        MatchingAnchored = 4, // matches only where the previous one ended (first at 0)
        MatchingWithTransparentBounds = 8, // look-around may see past the searched range
        MatchingWithoutAnchoringBounds = 16 // "^"/"$" do not match at the ends of the range
    };

    // With cache set, a process-wide cache keyed by pattern and options is asked first and the new
    // expression is kept there (entries may be dropped when the cache is full). Any thread.
    static ZERegex regexWithPattern(
        const QString &pattern, uint32_t options = kDefaultOptions, bool cache = true);

    explicit ZERegex(const QString &pattern, uint32_t options = kDefaultOptions);

    const QString &pattern() const;
    uint32_t options() const;
    bool isValid() const;
    // Group name -> number of the capture group the rewritten pattern gives it.
    const QHash<QString, int> &groupNameMappings() const;
    // Number of capture groups of the compiled pattern (0 when it did not compile).
    int captureGroupCount() const;

    // Texts of all matches over the whole text, in order.
    QStringList allStringMatchesInString(const QString &text) const;
    QList<ZERegexMatch> allRegexMatchesInString(const QString &text) const;
    // The first match, or an invalid match (isValid() false) when there is none.
    ZERegexMatch firstMatchInString(const QString &text) const;
    bool matchesInString(const QString &text) const;
    // Calls block for each match in order until it sets stop. Runs on the caller's thread.
    void enumerateMatchesInString(const QString &text, uint32_t matchingOptions,
        const std::function<void(const ZERegexMatch &match, bool &stop)> &block) const;
    void enumerateMatchesInString(
        const QString &text, const std::function<void(const ZERegexMatch &match, bool &stop)> &block) const
    {
        enumerateMatchesInString(text, 0, block);
    }

    struct Private;

private:
    std::shared_ptr<const Private> d;
};

// One match: the searched text and the ranges (in UTF-16 units of that text) of the whole match
// and of every group. A plain value; it keeps the text and the name table alive on its own.
class ZERegexMatch
{
public:
    struct Range {
        qsizetype location = -1; // -1 when the group took no part
        qsizetype length = 0;
        bool isValid() const { return location >= 0; }
    };

    ZERegexMatch() = default;
    ZERegexMatch(QString text, QList<Range> ranges, QHash<QString, int> groupNames)
        : m_text(std::move(text))
        , m_ranges(std::move(ranges))
        , m_groupNames(std::move(groupNames))
    {
    }

    bool isValid() const { return !m_ranges.isEmpty(); }
    const QString &text() const { return m_text; }
    // Group 0 is the whole match; numberOfRanges() is the group count plus one.
    qsizetype numberOfRanges() const { return m_ranges.size(); }
    Range range(qsizetype group = 0) const
    {
        return group >= 0 && group < m_ranges.size() ? m_ranges[group] : Range {};
    }
    Range rangeForGroupName(const QString &name) const;
    // The group's text; a null QString when the group took no part or does not exist (a group
    // that matched nothing gives an empty, non-null text).
    QString stringForGroup(qsizetype group) const;
    QString stringForGroupName(const QString &name) const;
    QString operator[](const QString &name) const { return stringForGroupName(name); }
    // The text of the whole match.
    QString stringValue() const { return stringForGroup(0); }

private:
    QString m_text;
    QList<Range> m_ranges;
    QHash<QString, int> m_groupNames;
};
