/*
 * Finds dates with one large regular expression per reading order, each joining ten templates of
 * written dates. Every template and its day, month and year parts are named groups that carry the
 * template's number, so findDatesInText can tell which form matched and read its parts. Month
 * names are then looked up, two-digit years expanded, and the result checked as a calendar day.
 * The patterns, the month table and the current year are set up together on first use and shared
 * by all scans.
 */
#include "foundation/ZEReceiptParserDate.h"

#include "foundation/ZERegex.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace
{

// Semicolons separate the twelve months in calendar order, commas the names of one month; a name
// gets its month number from the position of its group alone. A separator too many would add an
// empty name, and with it an alternative that matches empty text.
const char16_t kMonthNames[]
    = u"jan,jän,januar,jänner,janner,january,janvier,janv,enero,gennaio,genn,januari;"
      u"feb,februar,february,février,févr,fév,febrero,febbraio,febbr;"
      u"mrz,märz,marz,march,mars,marzo,mar,mär;"
      u"apr,avr,april,avril,abril,abr,aprile;"
      u"mai,may,mayo,maggio,magg;"
      u"jun,juni,juno,june,juin,junio,giugno;"
      u"jul,juli,july,julei,juillet,julio,luglio;"
      u"aug,august,août,agosto;"
      u"sep,sept,september,septembre,septiembre,settembre,sett;"
      u"0kt,okt,oct,oktober,october,octobre,octubre,ottobre,ott;"
      u"nov,november,novembre,noviembre;"
      u"dez,dec,dezember,december,décembre,déc,diciembre,dicembre,dic";

// Must equal the number of templates in build(); the loops there and in findDatesInText run up to
// it.
constexpr int kTemplateCount = 10;

// Escapes what the pattern syntax (with blanks and "#" significant) would read as syntax.
QString escaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 128 && !c.isLetterOrNumber())
            out += u'\\';
        out += c;
    }
    return out;
}

struct Tables {
    QString monthAlternatives; // first: the members below are built from it
    QHash<QString, int> months; // case-folded name -> month
    ZERegex defaultOrder;
    ZERegex usOrder;
    int currentYear;

    // Builds the pattern for one reading order. "{DAY}" in template 3 becomes "(?<3-DAY>...)"; the
    // number keeps the names distinct, as a pattern may define each name only once.
    static ZERegex build(const QString &monthAlternatives, bool us)
    {
        const QList<QPair<QString, QString>> placeholders = {
            { QStringLiteral("YEARSHORT"), QStringLiteral("[0-9]{2}") },
            { QStringLiteral("YEARFULL"), QStringLiteral("[0-9]{4}") },
            { QStringLiteral("YEAR"), QStringLiteral("[0-9]{4}|[0-9]{2}") },
            { QStringLiteral("MONTHNAME"), monthAlternatives },
            { QStringLiteral("MONTH"), QStringLiteral("0?[1-9] | 1[012]") },
            { QStringLiteral("DAY"), QStringLiteral("0?[1-9] | [12][0-9] | 3[01]") },
        };
        QStringList templates = {
            QStringLiteral(R"({DAY} \ *\.\ * {MONTH} \ *\.\ * {YEAR})"),
            QStringLiteral(R"({DAY} \ *\-\ * {MONTH} \ *\-\ * {YEARFULL})"),
            QStringLiteral(R"({YEARFULL} \ *\-\ * {MONTH} \ *\-\ * {DAY})"),
            QStringLiteral(R"({DAY} \ *\.\ * {MONTHNAME} \ *\.?\ * {YEAR})"),
            QStringLiteral(R"({MONTHNAME} \ + {DAY}(st|nd|rd|th)? \ * [\.\,] \ *  {YEAR})"),
            QStringLiteral(R"({DAY} \ * {MONTHNAME} \.? \ *  {YEAR})"),
            QStringLiteral(R"({DAY} \ */\ * {MONTH} \ */\ * {YEAR})"),
            QStringLiteral(R"({MONTH} \ */\ * {DAY} \ */\ * {YEAR})"),
            QStringLiteral(R"({DAY} \ *\.\ * {MONTH} \  {YEARSHORT})"),
            QStringLiteral(u"{DAY} \\ * {MONTHNAME} \\ *[\\'’]\\ *  {YEAR}"),
        };
        // Earlier templates are tried first, so this swap alone decides how "05/06/2024" is read.
        // Both forms stay in the list, which lets "12/24/2024" fall through to the one that fits.
        if (us)
            templates.swapItemsAt(6, 7);
        QStringList wrapped;
        for (int n = 0; n < kTemplateCount; ++n) {
            QString t = templates[n];
            // The braces are part of the search text, so replacing "{YEAR}" leaves "{YEARFULL}"
            // and "{YEARSHORT}" untouched.
            for (const auto &[name, sub] : placeholders)
                t.replace(u'{' + name + u'}', QStringLiteral("(?<%1-%2>%3)").arg(n).arg(name, sub));
            wrapped.append(QStringLiteral("(?<%1>%2)").arg(n).arg(t));
        }
        // The look-arounds keep a match from starting or ending inside a longer run of digits: the
        // year in "1.2.20245" can be read neither as 2024 nor as 20.
        return ZERegex(QStringLiteral("(?<![0-9])(?:") + wrapped.join(QStringLiteral(" | "))
            + QStringLiteral(")(?![0-9])"));
    }

    // Returns the lookup table and, through alternatives, the same names joined for the pattern,
    // so a name that the pattern can match is also one that the table knows.
    static QHash<QString, int> buildMonths(QString &alternatives)
    {
        QHash<QString, int> months;
        const QStringList groups = QString::fromUtf16(kMonthNames).split(u';');
        QStringList names;
        for (int m = 0; m < groups.size(); ++m) {
            for (const QString &name : groups[m].split(u',')) {
                months.insert(name.toCaseFolded(), m + 1);
                names.append(name);
            }
        }
        // Longer names first, so that "januar" is taken whole rather than as "jan".
        std::stable_sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return a.size() > b.size(); });
        QStringList escapedNames;
        for (const QString &name : names)
            escapedNames.append(escaped(name));
        alternatives = escapedNames.join(u'|');
        return months;
    }

    // buildMonths fills monthAlternatives while months is being initialised, and both patterns
    // then read it. This works only in the declared order of the members.
    Tables()
        : months(buildMonths(monthAlternatives))
        , defaultOrder(build(monthAlternatives, false))
        , usOrder(build(monthAlternatives, true))
        , currentYear(QDate::currentDate().year())
    {
    }
};

const Tables &tables()
{
    static const Tables instance;
    return instance;
}

// Gives 0 for text that is no number; as a day or month that makes the QDate invalid.
int toInt(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

} // namespace

int ZEReceiptParserDate::expandYear(int year, int currentYear)
{
    if (year < 0 || year > 99)
        return year;
    // For 2025 the pivot is 25 + 1 = 26 and the century 2000, so 26 gives 2000 + 26 and 27 gives
    // 2000 - 100 + 27 = 1927.
    const int pivot = (currentYear % 100 + 1) % 100;
    const int century = currentYear - currentYear % 100;
    return year <= pivot ? century + year : century - 100 + year;
}

int ZEReceiptParserDate::monthForName(const QString &name)
{
    return tables().months.value(name.toCaseFolded(), 0);
}

QList<QDateTime> ZEReceiptParserDate::findDatesInText(const QString &text, bool modeUSA, const Block &block)
{
    QList<QDateTime> result;
    if (text.isEmpty())
        return result;
    const Tables &t = tables();
    const ZERegex &re = modeUSA ? t.usOrder : t.defaultOrder;
    re.enumerateMatchesInString(text, [&](const ZERegexMatch &m, bool &) {
        // Only one branch of the alternation takes part in a match, so the first valid numbered
        // group tells the template.
        int n = 0;
        while (n < kTemplateCount && !m.rangeForGroupName(QString::number(n)).isValid())
            ++n;
        if (n == kTemplateCount)
            return;
        const QString prefix = QString::number(n) + u'-';
        auto group = [&](const char *name) { return m.stringForGroupName(prefix + QLatin1StringView(name)); };
        const QString dayText = group("DAY");
        const int day = dayText.isNull() ? 1 : toInt(dayText);
        // A name that the matched template does not have gives a null text. That chooses between a
        // numeric month and a month name here, and between the three year forms below.
        const QString monthText = group("MONTH");
        const int month = monthText.isNull() ? monthForName(group("MONTHNAME")) : toInt(monthText);
        QString yearText = group("YEAR");
        if (yearText.isNull())
            yearText = group("YEARFULL");
        if (yearText.isNull())
            yearText = group("YEARSHORT");
        const int year = expandYear(toInt(yearText), t.currentYear);
        // A day past the month's end ("31.02.2024") is no date: rolling it into the next month
        // would hand the user a day that the text never named.
        const QDate date(year, month, day);
        // Leaves out only this match; the scan goes on behind it and does not try its characters
        // again.
        if (!date.isValid())
            return;
        // startOfDay gives the first moment that exists on that day, which is not midnight where a
        // clock change skips it.
        const QDateTime start = date.startOfDay();
        const ZERegexMatch::Range r = m.range(0);
        if (block)
            block(text, r.location, r.length, start);
        result.append(start);
    });
    return result;
}

QList<QDate> ZEReceiptParserDate::findDaysInText(const QString &text, bool modeUSA)
{
    QList<QDate> days;
    for (const QDateTime &dt : findDatesInText(text, modeUSA))
        days.append(dt.date());
    return days;
}
