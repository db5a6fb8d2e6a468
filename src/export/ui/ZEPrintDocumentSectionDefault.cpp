/*
 * Gives the report its look through the print kit's callbacks: some supply margins, headers,
 * columns and row heights, and the didAdd ones decorate the rows and pages that result. What kind
 * a row is, header, summary or ordinary, is told by the keys in its values. The title is drawn
 * into room that the margin callback keeps free, so both must use the same 30 points and the same
 * condition.
 */
#include "export/ui/ZEPrintDocumentSectionDefault.h"

#include "uikit/ZELocalization.h"

#include <QFontDatabase>

ZEPrintDocumentSectionDefault::ZEPrintDocumentSectionDefault()
{
    baseFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    baseFont.setPointSizeF(8);
}

std::optional<SFPrintMargins> ZEPrintDocumentSectionDefault::pageMarginsForPageIndex(SFPrintDocument *, qint64 index)
{
    SFPrintMargins margins = pageMargins;
    // With a top margin of 20 the first page gets 50; didAddPageView() puts the title into the
    // added 30.
    if (index == 0 && !titleString.isEmpty())
        margins.top += 30;
    return margins;
}

std::optional<QVariantMap> ZEPrintDocumentSectionDefault::headersForPageIndex(SFPrintDocument *, qint64)
{
    return headers;
}

std::optional<QList<SFPrintColumn>> ZEPrintDocumentSectionDefault::headerColumnsForPageIndex(
    SFPrintDocument *, qint64)
{
    QList<SFPrintColumn> result;
    for (const SFPrintColumn &column : columns()) {
        // Changed on a copy, so the section's own columns keep their normal font for the ordinary
        // rows. A column without a font takes baseFont.
        SFPrintColumn copy = column.copy();
        QFont font = copy.font.value_or(baseFont);
        font.setBold(true);
        copy.font = font;
        result.append(copy);
    }
    return result;
}

std::optional<QList<SFPrintColumn>> ZEPrintDocumentSectionDefault::columnsForValues(
    SFPrintDocument *, QVariantMap &row, SFPrintPageView *page)
{
    if (!isSummaryRow(row))
        return std::nullopt;
    QFont bold = baseFont;
    bold.setBold(true);
    QList<SFPrintColumn> result;
    for (const SFPrintColumn &column : page ? page->columns() : columns()) {
        SFPrintColumn copy = column.copy();
        copy.font = bold;
        result.append(copy);
    }
    return result;
}

std::optional<double> ZEPrintDocumentSectionDefault::heightForRowView(SFPrintDocument *, SFPrintRowView *row)
{
    if (!row)
        return 20.0;
    // A row 45 high stays 45, one 300 high becomes 160.
    return std::min(row->frame.height(), 160.0);
}

void ZEPrintDocumentSectionDefault::didAddRowView(SFPrintDocument *, SFPrintRowView *row)
{
    if (!row || row->isHeader || isSummaryRow(row->values) || isHeaderRow(row->values))
        return;
    const double white = row->index % 2 == 1 ? 0.9 : 0.98;
    row->backgroundColor = QColor::fromRgbF(float(white), float(white), float(white), 1.0f);
}

void ZEPrintDocumentSectionDefault::didAddPageView(SFPrintDocument *, SFPrintPageView *page)
{
    const QRectF inner = page->innerRect();
    if (page->index() == 0 && !titleString.isEmpty()) {
        QFont titleFont = baseFont;
        titleFont.setPointSizeF(16);
        page->addItem(SFPrintCellView::cellViewWithFrame(
            QRectF(inner.left(), inner.top() - 30, inner.width(), 30), titleString, titleFont, Qt::AlignLeft));
    }
    // QString::arg() does not know the placeholder %@, so it is replaced by hand; page index 0
    // gives 1.
    const QString number = qmLocalized(QStringLiteral("Page %@"))
                               .replace(QLatin1String("%@"), QString::number(page->index() + 1));
    // Placed from the page's full height, not from the inner rectangle: on a page 842 high it runs
    // from 812 to 832.
    page->addItem(SFPrintCellView::cellViewWithFrame(
        QRectF(inner.left(), page->frame().height() - 30, inner.width(), 20), number, baseFont, Qt::AlignRight));
    for (const SFPrintRowView *row : page->rows()) {
        if (isSummaryRow(row->values))
            continue;
        auto rule = std::make_unique<SFPrintFrameView>();
        rule->frame = QRectF(row->frame.left(), row->frame.bottom(), row->frame.width(), 0.2);
        rule->lineWidth = 0.2;
        rule->frameColor = Qt::gray;
        page->addItem(std::move(rule));
    }
}
