#pragma once

#include <QByteArray>

class Decimal;

// An ASCII key whose plain byte order is the numeric order of Decimals, exact over the whole range
// (the store keeps it in "<name>__k" and compares and sorts Decimal attributes on it). Sign class
// ('0' negative, '1' zero, '2' positive), then for non-zero values the decimal exponent of the
// leading digit as three digits and the significant digits; negative values invert exponent and
// digits and end in '~', so that a longer run of digits sorts lower. Empty for NaN. Thread-safe.
QByteArray qmDecimalSortKey(const Decimal &value);
