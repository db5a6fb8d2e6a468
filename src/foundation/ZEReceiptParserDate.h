#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// Finds dates written in free text: day-month-year with ".", "-" or "/", year-month-day with "-",
// and forms with month names in German, English, French, Spanish, Italian and Dutch
// ("24. Dez. 2024", "December 24th, 2024", "24 juin 2024", "24 dec '24"). A date is never part of
// a longer run of digits. Two-digit years up to the current year's last two digits plus one
// belong to this century, higher ones to the previous one (in 2025: 26 -> 2026, 27 -> 1927).
// Dates are Gregorian; a day beyond the month's end ("31.02.2024") is not a date.
//
// Stateless; the tables are built once on first use and only read afterwards, so any thread may
// call at any time.
class ZEReceiptParserDate
{
public:
    // Called for each date with the searched text, the range of the match in UTF-16 units and the
    // date (the local start of its day).
    using Block = std::function<void(
        const QString &text, qsizetype location, qsizetype length, const QDateTime &date)>;

    // The dates of text in text order, each the local start of its day. modeUSA reads
    // "05/06/2024" as 6 May (month first) instead of 5 June; "12/24/2024" reads 24 December in
    // both modes. Empty text gives an empty list.
    static QList<QDateTime> findDatesInText(const QString &text, bool modeUSA, const Block &block = {});

    // The same as plain calendar days.
    static QList<QDate> findDaysInText(const QString &text, bool modeUSA);

    // The century rule for years 0 to 99 against the given current year; other years unchanged.
    static int expandYear(int year, int currentYear);
    // Month number 1-12 of a month name of the table (any letter case), 0 when unknown.
    static int monthForName(const QString &name);
};
