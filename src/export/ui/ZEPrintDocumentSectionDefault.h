#pragma once

#include "uikit/SFPrintDocument.h"

#include <QFont>
#include <QString>
#include <QVariantMap>

// The report's section of the print kit: the title above the first page's table (its top margin
// 30 points larger), a bold header row on every page, rows striped in two greys (0.9 for odd
// places on the page, 0.98 for even ones; the header is place 0), a thin grey rule under every
// row but the summary, the bold summary row ("summary" true) without background, and "Page n"
// right-aligned in the footer of every page. Rows are cut to 160 points.
//
// GUI thread, like every section.
class ZEPrintDocumentSectionDefault : public SFPrintDocumentSection
{
public:
    ZEPrintDocumentSectionDefault();

    QFont baseFont; // title (at 16 points), page numbers, bold variants
    QString titleString;
    QVariantMap headers; // "type": "header" and one title per visible column id

    static bool isSummaryRow(const QVariantMap &row) { return row.value(QStringLiteral("summary")).toBool(); }
    static bool isHeaderRow(const QVariantMap &row)
    {
        return row.value(QStringLiteral("type")).toString() == QLatin1String("header");
    }

    std::optional<SFPrintMargins> pageMarginsForPageIndex(SFPrintDocument *, qint64 index) override;
    std::optional<QVariantMap> headersForPageIndex(SFPrintDocument *, qint64) override;
    std::optional<QList<SFPrintColumn>> headerColumnsForPageIndex(SFPrintDocument *, qint64) override;
    std::optional<QList<SFPrintColumn>> columnsForValues(
        SFPrintDocument *, QVariantMap &row, SFPrintPageView *page) override;
    std::optional<double> heightForRowView(SFPrintDocument *, SFPrintRowView *row) override;
    void didAddRowView(SFPrintDocument *, SFPrintRowView *row) override;
    void didAddPageView(SFPrintDocument *, SFPrintPageView *page) override;
};
