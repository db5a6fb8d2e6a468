#pragma once

#include "uikit/SFPrintDocument.h"
#include "uikit/ZEWindow.h"

#include <QStringList>

class QScrollArea;

// A ready-made table section for reports: a bold header row on every page, an optional title
// above the first page's table, page numbers in the footer, and a bold sum row of Decimal columns
// after the last row. GUI thread (like every section).
class SFPrintTableSection : public SFPrintDocumentSection
{
public:
    // Column identifier -> header title.
    QVariantMap headerRow;
    QString title;
    bool pageNumbers = true;

    // Appends the sum row: the exact sum of each of sumColumns (values as Decimal; others are
    // skipped) and label under labelColumn. Call after the values are set.
    void appendSumRow(const QStringList &sumColumns, const QString &labelColumn, const QString &label);
    static bool isSumRow(const QVariantMap &row) { return row.value(QStringLiteral("__sum")).toBool(); }

    std::optional<SFPrintMargins> pageMarginsForPageIndex(SFPrintDocument *, qint64 index) override;
    std::optional<QVariantMap> headersForPageIndex(SFPrintDocument *, qint64) override;
    std::optional<QList<SFPrintColumn>> headerColumnsForPageIndex(SFPrintDocument *, qint64) override;
    std::optional<QList<SFPrintColumn>> columnsForValues(
        SFPrintDocument *, QVariantMap &row, SFPrintPageView *) override;
    void didAddPageView(SFPrintDocument *, SFPrintPageView *page) override;

private:
    QList<SFPrintColumn> boldColumns() const;
};

// The report preview: the pages in a scroll area, with Print and Save as PDF.
class SFPrintPreviewWindow : public ZEWindow
{
    Q_OBJECT

public:
    explicit SFPrintPreviewWindow(SFPrintDocument *document, QWidget *parent = nullptr);
    QScrollArea *scrollArea() const { return m_scroll; }
    QAction *printAction() const { return m_print; }
    QAction *saveAction() const { return m_save; }

private:
    SFPrintDocument *m_document;
    QScrollArea *m_scroll;
    QAction *m_print;
    QAction *m_save;
};
