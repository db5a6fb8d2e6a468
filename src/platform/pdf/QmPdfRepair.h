#pragma once

#include <QByteArray>

#include <optional>

// A PDF the page model (qpdf) cannot read, or in which it finds no page, mended by the renderer's
// reader (poppler), which rebuilds damaged cross-reference tables its own way: the bytes with that
// reader's cross-references and trailer appended. Nothing when that reader cannot open them either,
// needs a password or finds no page, or when the page model does not find the same pages in what it
// wrote. Any thread; never throws.
[[nodiscard]] std::optional<QByteArray> qmPdfRewrittenByOtherReader(const QByteArray &bytes);
