#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

// Date texts, day numbers and period names. Values exchanged with other devices or written to
// files always use the Gregorian calendar, whatever calendar the user prefers. All functions may
// be called from any thread.

// date formatted with a Unicode (ICU) date pattern such as "yyyy-MM-dd" or "d. MMMM y", in the
// current time zone, Gregorian calendar. Without a locale the locale is "en_US" (so "yyyy" always
// gives four Western digits). An invalid date gives an empty text.
QString qmDateString(const QDateTime &date, QStringView pattern);
QString qmDateString(const QDateTime &date, QStringView pattern, const QLocale &locale);

// Day number of a calendar day as the year, then the month and the day as two digits each, read
// as one number: 15 March 2024 -> 20240315 (used in JSON records). Later days give larger numbers.
// An invalid date gives 0. The QDateTime form takes the day in local time.
qint64 qmDayNumber(QDate date);
qint64 qmDayNumber(const QDateTime &date);

// Day count of a calendar day: the number of days from 1970-01-01 to it (negative before), in the
// proleptic Gregorian calendar, independent of the time zone. qmDays and qmDateFromDays are exact
// inverses: qmDateFromDays(qmDays(d)) == d for every valid d, and qmDays(qmDateFromDays(n)) == n for
// every n in range. Used for date attributes in transactions, so a date stays the same calendar
// day on every device. The QDateTime form takes the day in local time; an invalid date gives 0.
qint64 qmDays(QDate date);
qint64 qmDays(const QDateTime &date);
// Noon of a calendar day in local time, as a UTC date: QDateTime(day, QTime(12, 0)).toUTC() with
// one conversion in place of two. Invalid for an invalid day.
QDateTime qmLocalNoonUTC(QDate day);
// The calendar day of a day count; invalid beyond +-1,000,000,000 days (the range of the inverse).
QDate qmDateFromDays(qint64 days);
// The start of that day in local time; invalid when out of range.
QDateTime qmDateTimeFromDays(qint64 days);

// The timestamp form of the document JSON record: "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'". The fields are
// the local wall-clock time and the "Z" is a literal letter (an established convention of the
// stored records, which keeps a document's day when read back in another time zone); read it
// only with qmISODateFromString. An invalid date gives an empty text.
QString qmISODateString(const QDateTime &date);
// Reads that form back as local time (milliseconds optional); invalid QDateTime on bad text.
QDateTime qmISODateFromString(QStringView text);
// The local day of the time qmISODateFromString reads, as its toLocalTime().date(); invalid where
// that time is invalid.
QDate qmISODateDayFromString(QStringView text);

// Names of the periods of a year by months per period, made on first use from the user's locale
// and the loaded translations: 1 -> the twelve month names, 3 -> the four quarter names,
// 4 -> the three trimester names, 6 -> the two semester names. No other keys exist.
const QMap<int, QStringList> &qmPeriodNames();
// One name by months per period and zero-based index within the year; empty when there is none.
QString qmPeriodName(int monthsPerPeriod, int index);
