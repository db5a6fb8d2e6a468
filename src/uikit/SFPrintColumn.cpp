#include "uikit/SFPrintColumn.h"

#include "uikit/ZEValueTransformer.h"

#include <QLocale>
#include <QPageSize>
#include <QPrinterInfo>

SFPrintColumn SFPrintColumn::columnWithIdentifier(
    const QString &identifier, double width, std::optional<SFPrintMargins> margins)
{
    SFPrintColumn column;
    column.identifier = identifier;
    column.width = width;
    column.margins = margins;
    return column;
}

SFPrintColumn SFPrintColumn::copy() const
{
    SFPrintColumn c = *this;
    c.x = 0;
    return c;
}

void SFPrintColumn::setValueTransformer(std::shared_ptr<const ZEValueTransformer> transformer)
{
    if (transformer)
        m_transformer = std::move(transformer);
}

QString SFPrintColumn::description() const
{
    return QStringLiteral("SFPrintColumn(%1) x:%2 w:%3")
        .arg(identifier)
        .arg(x, 0, 'f', 6)
        .arg(width, 0, 'f', 6);
}

void SFPrintPaper::setSize(double width, double height)
{
    if (width > height) {
        size = QSizeF(height, width);
        landscapeSize = QSizeF(width, height);
    } else {
        size = QSizeF(width, height);
        landscapeSize = QSizeF(height, width);
    }
}

namespace
{

SFPrintPaper paperFrom(const QPageSize &page)
{
    SFPrintPaper paper;
    const QSizeF points = page.size(QPageSize::Point);
    paper.setSize(points.width(), points.height());
    paper.name = page.key();
    paper.displayName = page.name();
    return paper;
}

} // namespace

SFPrintPaper SFPrintPaper::defaultPaper()
{
    const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
    if (!printer.isNull()) {
        const QPageSize page = printer.defaultPageSize();
        if (page.isValid())
            return paperFrom(page);
    }
    const QLocale::Territory territory = QLocale().territory();
    const bool letter = territory == QLocale::UnitedStates || territory == QLocale::Canada;
    return paperFrom(QPageSize(letter ? QPageSize::Letter : QPageSize::A4));
}

QMap<QString, SFPrintPaper> SFPrintPaper::papers()
{
    QMap<QString, SFPrintPaper> result;
    for (QPageSize::PageSizeId id : { QPageSize::A3, QPageSize::A4, QPageSize::A5, QPageSize::A6,
             QPageSize::B5, QPageSize::Letter, QPageSize::Legal, QPageSize::Executive, QPageSize::Tabloid,
             QPageSize::EnvelopeDL, QPageSize::EnvelopeC5 }) {
        const SFPrintPaper paper = paperFrom(QPageSize(id));
        result.insert(paper.name, paper);
    }
    return result;
}

std::optional<SFPrintPaper> SFPrintPaper::paperNamed(const QString &name)
{
    const auto all = papers();
    auto it = all.constFind(name);
    if (it == all.cend())
        return std::nullopt;
    return *it;
}

std::optional<QMap<QString, SFPrintPaper>> SFPrintPaper::paperSizesAndNamesForPrinter(
    const QString &printerName)
{
    const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
    for (const QPrinterInfo &printer : printers) {
        if (printer.printerName().compare(printerName, Qt::CaseInsensitive) != 0)
            continue;
        QMap<QString, SFPrintPaper> result;
        const QList<QPageSize> sizes = printer.supportedPageSizes();
        for (const QPageSize &page : sizes) {
            const SFPrintPaper paper = paperFrom(page);
            result.insert(paper.name, paper);
        }
        return result;
    }
    return std::nullopt;
}

QString SFPrintPaper::description() const
{
    return QStringLiteral("SFPrintPaper %1 (%2) {%3, %4}")
        .arg(name, displayName)
        .arg(size.width())
        .arg(size.height());
}
