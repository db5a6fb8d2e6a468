#pragma once

#include "foundation/QmError.h"

// The one error type of the PDF layer. Every qpdf or poppler failure is caught at the boundary of
// src/platform/pdf and rethrown as this, so no third-party exception escapes.
class QmPdfError : public QmError
{
public:
    enum Code {
        NotAPdf = 1, // the bytes are not a readable PDF
        Damaged = 2, // a PDF whose structure (page tree, object) cannot be read
        Encrypted = 3, // needs a password
        WriteFailed = 4, // the writer gave up
        BadIndex = 5, // page index outside the document
        RenderFailed = 6, // the page could not be rendered
        ImageData = 7, // image stream data could not be read
        InvalidArgument = 8,
    };

    QmPdfError(Code code, QString message)
        : QmError(QStringLiteral("QmPdfError"), code, std::move(message))
    {
    }
    Code pdfCode() const noexcept { return static_cast<Code>(code()); }
};
