#pragma once

#include "foundation/Decimal.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

// A value that the feature script found on a PDF page, as the overlays offer it: made only by the
// overlay render, held by its button and, while the pointer is over the button, by the detail view
// (currentElement). Plain values; GUI thread.
class ZEFoundElement
{
public:
    virtual ~ZEFoundElement() = default;
    std::optional<QString> string; // the value as printed

protected:
    ZEFoundElement() = default;
};
using ZEFoundElementPtr = std::shared_ptr<ZEFoundElement>;

// An identifier such as an invoice number (becomes the title).
class ZEFoundIdentifier : public ZEFoundElement
{
public:
    explicit ZEFoundIdentifier(std::optional<QString> text) { string = std::move(text); }
};

class ZEFoundIBAN : public ZEFoundElement
{
public:
    explicit ZEFoundIBAN(std::optional<QString> text) { string = std::move(text); }
};

// A VAT identification number; it belongs to the contact.
class ZEFoundVatId : public ZEFoundElement
{
public:
    explicit ZEFoundVatId(std::optional<QString> text) { string = std::move(text); }
};

class ZEFoundDate : public ZEFoundElement
{
public:
    explicit ZEFoundDate(std::optional<QDateTime> d) : date(std::move(d)) { }
    std::optional<QDateTime> date;
};

// An amount, two decimals.
class ZEFoundNumber : public ZEFoundElement
{
public:
    explicit ZEFoundNumber(std::optional<Decimal> n) : decimalNumber(std::move(n)) { }
    std::optional<Decimal> decimalNumber;
};

// The key colours of found values (alpha 1).
namespace ZEKeyColor {
inline QColor iban() { return QColor::fromRgbF(1, 0, 1); }
inline QColor vatId() { return QColor::fromRgbF(1, 0, 1); }
inline QColor tax() { return QColor::fromRgbF(0.5, 0, 0.5); }
inline QColor date() { return QColor::fromRgbF(0, 1, 0); }
inline QColor amount() { return QColor::fromRgbF(1, 0.5, 0); }
inline QColor ident() { return QColor::fromRgbF(1, 1, 0); }
inline QColor credit() { return QColor::fromRgbF(0.4223f, 0.8185f, 0); }
inline QColor debit() { return QColor::fromRgbF(0.7743f, 0, 0.0529f); }
inline QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}
} // namespace ZEKeyColor
