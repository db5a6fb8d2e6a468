#pragma once

// Found content: text found on pages with where it stands. Plain values; every field optional.
// Boxes are in the page's own space: origin top-left, y downwards, in the unit of the page's
// `size` (PDF points for a text layer, pixels for recognised images).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

struct SmartFoundBox {
    std::optional<double> x, y, w, h;

    SmartFoundBox() = default;
    SmartFoundBox(double x_, double y_, double w_, double h_)
        : x(x_)
        , y(y_)
        , w(w_)
        , h(h_)
    {
    }
    // From a rectangle; with flipped, y = height - rect.y - rect.height (height 0 when absent).
    SmartFoundBox(const QRectF &rect, bool flipped, std::optional<double> height);
    // The rectangle, or nothing when a value is missing.
    std::optional<QRectF> rect() const;
    bool operator==(const SmartFoundBox &) const = default;
};

struct SmartFoundSize {
    std::optional<double> h, w;

    SmartFoundSize() = default;
    explicit SmartFoundSize(const QSizeF &size)
        : h(size.height())
        , w(size.width())
    {
    }
    std::optional<QSizeF> cgSize() const;
    bool operator==(const SmartFoundSize &) const = default;
};

struct SmartFoundFont {
    std::optional<QString> name;
    std::optional<double> size;
    std::optional<bool> bold, caps, italic, mono, serif, underline;
    bool operator==(const SmartFoundFont &) const = default;
};

struct SmartFoundItem {
    std::optional<SmartFoundBox> box;
    std::optional<SmartFoundFont> font;
    std::optional<QString> text;
    std::optional<double> bl;
    std::optional<double> cf; // recognition confidence 0..1

    SmartFoundItem() = default;
    SmartFoundItem(std::optional<SmartFoundBox> b, QString t)
        : box(std::move(b))
        , text(std::move(t))
    {
    }
    bool operator==(const SmartFoundItem &) const = default;
};

struct SmartFoundPage {
    std::optional<SmartFoundSize> size;
    std::optional<QList<SmartFoundItem>> items;
    std::optional<QList<SmartFoundFont>> fonts;
    std::optional<double> dpi;

    SmartFoundPage() = default;
    explicit SmartFoundPage(std::optional<SmartFoundSize> s)
        : size(std::move(s))
    {
    }

    // Decodes JSON bytes; logs "Thrown error: ..." and answers nothing on failure (a wrong value
    // type anywhere fails the whole record).
    static std::optional<SmartFoundPage> from(const QByteArray &jsonData);
    // Encodes; nothing (logged) when a number is not finite. Pretty: indented, keys sorted.
    std::optional<QByteArray> toData(bool pretty = false) const;
    QString jsonString(bool pretty = false) const; // "{}" when encoding fails
    bool operator==(const SmartFoundPage &) const = default;
};

struct SmartFoundDocument {
    std::optional<QString> author, creator, source, text;
    std::optional<QList<SmartFoundPage>> pages;

    static std::optional<SmartFoundDocument> from(const QByteArray &jsonData);
    std::optional<QByteArray> toData(bool pretty = false) const;
    QString jsonString(bool pretty = false) const;
    bool operator==(const SmartFoundDocument &) const = default;
};

struct SmartFoundFeature {
    std::optional<SmartFoundBox> box;
    std::optional<double> score;
    std::optional<QString> string, type;
};

struct SmartFoundExtraction {
    std::optional<QList<SmartFoundFeature>> features;
    std::optional<QString> text;
};

// JSON objects of the records (shared by the encoders; exposed for callers that embed them).
// Encoding throws std::invalid_argument for a non-finite number; decoding throws it for a wrong type.
QJsonObject qmFoundToJson(const SmartFoundPage &page);
QJsonObject qmFoundToJson(const SmartFoundDocument &document);
SmartFoundPage qmFoundPageFromJson(const QJsonObject &object);
SmartFoundDocument qmFoundDocumentFromJson(const QJsonObject &object);
