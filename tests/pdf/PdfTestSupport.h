#pragma once

// Small PDFs made by the tests themselves.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace pdftest {

// One page per entry; each page shows its text lines (Helvetica 12 pt, from the top-left at
// 72/72 points, one line per 20 points). Pages are A4 unless a size is given.
QByteArray textPdf(const QList<QStringList> &pages, QSizeF pageSize = QSizeF(595, 842));
// A page showing a photo-like image (noise and gradients) of the given pixels over the whole page.
QByteArray scannedPdf(int pages, QSize pixels = QSize(1240, 1754), QSizeF pageSize = QSizeF(595, 842));
// A colourful test image (gradients with noise, compresses badly).
QImage noiseImage(QSize pixels, bool grey = false);
// Adds an annotation (a /Text note) to every page of a PDF, using the qpdf tool.
QString runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

} // namespace pdftest
