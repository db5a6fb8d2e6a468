// The page view's commands of the main menu: display modes, zoom, page steps, the floating bar,
// and the selection across pages with its copy.
#include "viewer/ZEPDFView.h"

#include "library/ui/ZEBelvoraWindow.h"
#include "viewer/ZEPDFController.h"
#include "viewer/ZEPDFDetailViewController.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <limits>

int ZEPDFView::pageStep() const
{
    return m_displayMode == 2 || m_displayMode == 3 ? 2 : 1;
}

void ZEPDFView::setPDFDisplayModeSingle(QObject *)
{
    setDisplayMode(0);
}

void ZEPDFView::setPDFDisplayModeSingleContinuous(QObject *)
{
    setDisplayMode(1);
}

void ZEPDFView::setPDFDisplayModeTwoUp(QObject *)
{
    setDisplayMode(2);
}

void ZEPDFView::setPDFDisplayModeTwoUpContinuous(QObject *)
{
    setDisplayMode(3);
}

void ZEPDFView::togglePDFAutoScales(QObject *)
{
    setAutoScales(!m_autoScales);
}

void ZEPDFView::setPDFActualSize(QObject *)
{
    setActualSize();
}

void ZEPDFView::togglePDFControlsHUD(QObject *)
{
    setPdfControlsHUDEnabled(*m_defaults, !pdfControlsHUDEnabled(*m_defaults));
    if (ZEPDFDetailViewController *d = viewController())
        if (ZEPDFController *controller = d->pdfController())
            controller->updatePDFControlsVisibility();
}

void ZEPDFView::goToNextPage(QObject *)
{
    if (m_document)
        goToPage(std::min(m_document->pageCount() - 1, (m_currentPage / pageStep() + 1) * pageStep()));
}

void ZEPDFView::goToPreviousPage(QObject *)
{
    if (m_document)
        goToPage(std::max(0, (m_currentPage / pageStep() - 1) * pageStep()));
}

void ZEPDFView::goToFirstPage(QObject *)
{
    if (m_document)
        goToPage(0);
}

void ZEPDFView::goToLastPage(QObject *)
{
    if (m_document)
        goToPage(m_document->pageCount() - 1);
}

bool ZEPDFView::validateAction(const QByteArray &action) const
{
    const int count = m_document ? m_document->pageCount() : 0;
    if (action == "togglePDFControlsHUD")
        return true;
    if (action == "goToNextPage" || action == "goToLastPage")
        return count > 0 && (m_currentPage / pageStep() + 1) * pageStep() < count;
    if (action == "goToPreviousPage" || action == "goToFirstPage")
        return count > 0 && m_currentPage / pageStep() > 0;
    if (action == "copy")
        return hasSelection();
    static const QByteArrayList needDocument = { "setPDFDisplayModeSingle",
        "setPDFDisplayModeSingleContinuous", "setPDFDisplayModeTwoUp", "setPDFDisplayModeTwoUpContinuous",
        "togglePDFAutoScales", "setPDFActualSize", "zoomIn", "zoomOut", "selectAll" };
    if (needDocument.contains(action))
        return count > 0;
    return true;
}

void ZEPDFView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // The window offers the view its menu commands while it is shown there.
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()))
        window->addSupplementalTarget(this);
}

int ZEPDFView::nearestWord(int page, const QPointF &point)
{
    const QList<Word> &words = wordsOf(page);
    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i < words.size(); ++i) {
        const QRectF &r = words[i].box;
        const double dx = std::max({ r.left() - point.x(), 0.0, point.x() - r.right() });
        const double dy = std::max({ r.top() - point.y(), 0.0, point.y() - r.bottom() });
        // Lines count before columns: a word beside the point beats one above or below it.
        const double d = dx * dx + 4 * dy * dy;
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void ZEPDFView::selectAcross(int fromPage, const QPointF &from, int toPage, const QPointF &to)
{
    if (fromPage == toPage) {
        selectWords(fromPage, QRectF(from, to));
        return;
    }
    m_selectedWords.clear();
    int first = fromPage, last = toPage;
    QPointF start = from, end = to;
    if (first > last) {
        std::swap(first, last);
        std::swap(start, end);
    }
    auto range = [](int a, int b) {
        QList<int> out;
        for (int i = a; i <= b; ++i)
            out << i;
        return out;
    };
    const int begin = nearestWord(first, start);
    if (begin >= 0)
        m_selectedWords.insert(first, range(begin, int(wordsOf(first).size()) - 1));
    for (int page = first + 1; page < last; ++page)
        if (!wordsOf(page).isEmpty())
            m_selectedWords.insert(page, range(0, int(wordsOf(page).size()) - 1));
    const int stop = nearestWord(last, end);
    if (stop >= 0)
        m_selectedWords.insert(last, range(0, stop));
    viewport()->update();
}

QString ZEPDFView::selectionCopyText() const
{
    QStringList lines;
    for (const QList<Word> &page : selectedWordsByPage()) {
        QString line;
        QRectF previous;
        for (const Word &w : page) {
            // A word whose middle is outside the previous word's height starts a new line.
            const bool sameLine = !previous.isNull() && w.box.center().y() >= previous.top()
                && w.box.center().y() <= previous.bottom();
            if (!line.isEmpty() && !sameLine) {
                lines << line;
                line.clear();
            }
            if (!line.isEmpty())
                line += QLatin1Char(' ');
            line += w.text;
            previous = w.box;
        }
        if (!line.isEmpty())
            lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

void ZEPDFView::copy(QObject *)
{
    const QString text = selectionCopyText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void ZEPDFView::selectAll(QObject *)
{
    if (!m_document)
        return;
    m_selectedWords.clear();
    for (int page = 0; page < m_document->pageCount(); ++page) {
        const int n = int(wordsOf(page).size());
        QList<int> all;
        for (int i = 0; i < n; ++i)
            all << i;
        if (n > 0)
            m_selectedWords.insert(page, all);
    }
    viewport()->update();
}
