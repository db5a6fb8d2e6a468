#include "uikit/SFPrintTableSection.h"

#include "uikit/ZELocalization.h"
#include "uikit/ZEValueTransformer.h"

#include <QAction>
#include <QFileDialog>
#include <QScrollArea>
#include <QToolBar>

void SFPrintTableSection::appendSumRow(
    const QStringList &sumColumns, const QString &labelColumn, const QString &label)
{
    QVariantMap sums;
    for (const QString &column : sumColumns) {
        Decimal sum;
        for (const QVariantMap &row : std::as_const(values)) {
            const Decimal value = qmDecimalFromVariant(row.value(column));
            if (!value.isNaN())
                sum += value;
        }
        sums.insert(column, QVariant::fromValue(sum));
    }
    sums.insert(labelColumn, label);
    sums.insert(QStringLiteral("__sum"), true);
    values.append(sums);
}

std::optional<SFPrintMargins> SFPrintTableSection::pageMarginsForPageIndex(SFPrintDocument *, qint64 index)
{
    SFPrintMargins margins = pageMargins;
    if (index == 0 && !title.isEmpty())
        margins.top += qmPrintLineHeight(QFont(QStringLiteral("Helvetica"), 14, QFont::Bold)) + 8;
    if (pageNumbers)
        margins.bottom += 14;
    return margins;
}

std::optional<QVariantMap> SFPrintTableSection::headersForPageIndex(SFPrintDocument *, qint64)
{
    if (headerRow.isEmpty())
        return std::nullopt;
    return headerRow;
}

QList<SFPrintColumn> SFPrintTableSection::boldColumns() const
{
    QList<SFPrintColumn> result = columns();
    for (SFPrintColumn &c : result) {
        QFont font = c.font.value_or(document() ? document()->font() : QFont(QStringLiteral("Helvetica"), 8));
        font.setBold(true);
        c.font = font;
    }
    return result;
}

std::optional<QList<SFPrintColumn>> SFPrintTableSection::headerColumnsForPageIndex(SFPrintDocument *, qint64)
{
    return boldColumns();
}

std::optional<QList<SFPrintColumn>> SFPrintTableSection::columnsForValues(
    SFPrintDocument *, QVariantMap &row, SFPrintPageView *)
{
    if (isSumRow(row))
        return boldColumns();
    return std::nullopt;
}

void SFPrintTableSection::didAddPageView(SFPrintDocument *doc, SFPrintPageView *page)
{
    const QFont font = doc ? doc->font() : QFont(QStringLiteral("Helvetica"), 8);
    if (page->index() == 0 && !title.isEmpty()) {
        const QFont titleFont(QStringLiteral("Helvetica"), 14, QFont::Bold);
        page->addItem(SFPrintCellView::cellViewWithFrame(
            QRectF(pageMargins.left, pageMargins.top,
                page->frame().width() - pageMargins.left - pageMargins.right,
                qmPrintLineHeight(titleFont) + 2),
            title, titleFont));
    }
    if (pageNumbers) {
        const double height = qmPrintLineHeight(font) + 2;
        page->addItem(SFPrintCellView::cellViewWithFrame(
            QRectF(pageMargins.left, page->frame().height() - pageMargins.bottom - height,
                page->frame().width() - pageMargins.left - pageMargins.right, height),
            QString::number(page->index() + 1), font, Qt::AlignRight));
    }
}

SFPrintPreviewWindow::SFPrintPreviewWindow(SFPrintDocument *document, QWidget *parent)
    : ZEWindow(parent)
    , m_document(document)
{
    m_scroll = new QScrollArea;
    setCentralWidget(m_scroll);
    QToolBar *bar = addToolBar(QString());
    bar->setObjectName(QStringLiteral("printToolbar"));
    m_print = bar->addAction(QStringLiteral("print.print.title"));
    m_save = bar->addAction(QStringLiteral("print.save.title"));
    m_print->setShortcut(QKeySequence::Print);
    m_save->setShortcut(QKeySequence::Save);
    connect(m_print, &QAction::triggered, this, [this] { m_document->printDocument(); });
    connect(m_save, &QAction::triggered, this, [this] {
        const QString path
            = QFileDialog::getSaveFileName(this, ZELocalization::localize(QStringLiteral("print.save.title")),
                QString(), QStringLiteral("PDF (*.pdf)"));
        if (!path.isEmpty())
            m_document->writeToFile(path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)
                    ? path
                    : path + QStringLiteral(".pdf"));
    });
    document->addToScrollView(m_scroll);
    resize(900, 700);
}
