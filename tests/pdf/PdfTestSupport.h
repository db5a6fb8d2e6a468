#pragma once

// Small PDFs made by the tests themselves.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace pdftest
{

// One page per entry; each page shows its text lines (Helvetica 12 pt, from the top-left at
// 72/72 points, one line per 20 points). Pages are A4 unless a size is given.
QByteArray textPdf(const QList<QStringList> &pages, QSizeF pageSize = QSizeF(595, 842));
// A page showing a photo-like image (noise and gradients) of the given pixels over the whole page.
QByteArray scannedPdf(int pages, QSize pixels = QSize(1240, 1754), QSizeF pageSize = QSizeF(595, 842));
// A colourful test image (gradients with noise, compresses badly).
QImage noiseImage(QSize pixels, bool grey = false);
// A PDF written object by object: objects[i] is the body of object i + 1 (object 1 is the
// catalog). Offsets and the cross-reference table are computed; the trailer's entries are /Size and
// /Root unless others are given (a damaged file's).
QByteArray handPdf(const QList<QByteArray> &objects, const QByteArray &trailer = {});
// A stream object body with its /Length.
QByteArray streamObject(const QByteArray &dictionaryEntries, const QByteArray &data);
// Pages with a line of Helvetica text each, and a /Text annotation (contents "note N") on the
// pages listed in annotated.
QByteArray annotatedPdf(const QStringList &pageTexts, const QList<int> &annotated);
// Runs a tool; answers an empty text on success, else the error output.
QString runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

} // namespace pdftest
