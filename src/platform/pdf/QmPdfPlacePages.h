#pragma once

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

// One page of a source PDF placed onto a page of a base PDF, as a form XObject fitted into a box:
// shrunk to fit (never enlarged), centred, the source page's rotation kept (it appears as a viewer
// shows it), clipped to its own box. The source page is drawn under the base page's content, so
// what the base page draws (frames, texts) stays on top.
struct QmPdfPlacement {
    int basePage = 0; // page index in the base PDF
    QByteArray source; // the source PDF's bytes (equal bytes are read once)
    int sourcePage = 0; // page index in the source
    QRectF box; // PDF points, origin at the bottom left of the base page
};

// The base PDF with every placement done, written losslessly by qpdf; none with *error set when a
// PDF cannot be read, an index is outside its document, or writing fails. Any thread (each call
// works on its own qpdf objects).
std::optional<QByteArray> qmPdfPlacePages(
    const QByteArray &base, const QList<QmPdfPlacement> &placements, QString *error = nullptr);
