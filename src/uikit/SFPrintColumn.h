#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class ZEValueTransformer;

// Value objects of the print kit. All lengths are in points (1/72 inch). Plain values: copy freely,
// use from any thread.

struct SFPrintMargins {
    double left = 0, top = 0, bottom = 0, right = 0;

    static constexpr double mmFactor = 2.834645669291339; // points per millimetre
    static constexpr double inchesFactor = 72; // points per inch

    static SFPrintMargins margins(double all) { return { all, all, all, all }; }
    static SFPrintMargins marginsWithTop(double top, double right, double bottom, double left)
    {
        return { left, top, bottom, right };
    }
    static SFPrintMargins marginsInMillimeters(double all) { return margins(all * mmFactor); }
    static SFPrintMargins marginsInMillimetersWithTop(double top, double right, double bottom, double left)
    {
        return marginsWithTop(top * mmFactor, right * mmFactor, bottom * mmFactor, left * mmFactor);
    }
    static SFPrintMargins marginsInInches(double all) { return margins(all * inchesFactor); }
    static SFPrintMargins marginsInInchesWithTop(double top, double right, double bottom, double left)
    {
        return marginsWithTop(
            top * inchesFactor, right * inchesFactor, bottom * inchesFactor, left * inchesFactor);
    }
    friend bool operator==(const SFPrintMargins &, const SFPrintMargins &) = default;
};

// A column of a printed table. Width 0 marks a flexible column that shares what is left of the
// page width with the other flexible columns; x is set by the page (from its left margin).
class SFPrintColumn
{
public:
    SFPrintColumn() = default;
    static SFPrintColumn columnWithIdentifier(
        const QString &identifier, double width = 0, std::optional<SFPrintMargins> margins = std::nullopt);

    // A copy with every field but x (a copy starts at 0).
    SFPrintColumn copy() const;

    QString identifier;
    double width = 0;
    // Unset: the section gives its column margins.
    std::optional<SFPrintMargins> margins;
    // Unset: the document's font.
    std::optional<QFont> font;
    QColor textColor = Qt::black;
    Qt::Alignment textAlignment = Qt::AlignLeft;
    Qt::Alignment imageAlignment = Qt::AlignCenter;
    // Images are scaled up or down to the inner width, keeping their proportions.
    bool imageScalesProportionally = true;
    double x = 0;

    // Turns a row value into what is shown (an amount or date transformer). Setting nullptr keeps
    // the transformer there is.
    void setValueTransformer(std::shared_ptr<const ZEValueTransformer> transformer);
    const std::shared_ptr<const ZEValueTransformer> &valueTransformer() const { return m_transformer; }

    QString description() const;

private:
    std::shared_ptr<const ZEValueTransformer> m_transformer;
};

// A paper size with its names.
class SFPrintPaper
{
public:
    QString name; // the printing system's identifier ("A4", "Letter")
    QString displayName; // its localised name
    QSizeF size; // upright: width <= height
    QSizeF landscapeSize; // turned: width >= height

    // Stores the paper both ways, whichever way it is given.
    void setSize(double width, double height);
    void setLandscapeSize(const QSizeF &s) { landscapeSize = s; }

    // The default printer's default paper, else the paper of the locale (A4, or Letter in the US
    // and Canada).
    static SFPrintPaper defaultPaper();
    // The papers every printer is assumed to take, by name.
    static QMap<QString, SFPrintPaper> papers();
    static std::optional<SFPrintPaper> paperNamed(const QString &name);
    // The papers of the installed printer with that name (any letter case); nullopt when there is
    // no such printer.
    static std::optional<QMap<QString, SFPrintPaper>> paperSizesAndNamesForPrinter(
        const QString &printerName);

    QString description() const;
};
