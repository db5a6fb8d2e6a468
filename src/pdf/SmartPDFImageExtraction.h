#pragma once

// Images that a page draws directly from its own resources: JPEG streams as their data, all others
// decoded from the stream's samples and colour space. Nested forms are not entered. Every length
// from the file (samples, lookup tables, colour-space arrays) is checked before use.

#include "pdf/SmartImage.h"

#include "foundation/QmError.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class SmartPDFPage;

// Errors of one image stream.
class RawDecodingError : public QmError
{
public:
    enum Code {
        noColorSpace = 0,
        unknownColorSpace = 1,
        cannotConstructImage = 2,
        cannotReadSize = 3,
        cannotReadBitsPerComponent = 4,
        corruptColorSpace = 5,
        noLookupTable = 6
    };
    RawDecodingError(Code code, QString message, QStringList names = {})
        : QmError(QStringLiteral("RawDecodingError"), code, std::move(message))
        , names(std::move(names))
    {
    }
    // noColorSpace: the names of the stream's Filter entry; unknownColorSpace: the family name.
    QStringList names;
};

// Errors of the page as a whole (and cannotCopyData for a stream whose data cannot be read).
class PDFReadError : public QmError
{
public:
    enum Code {
        couldNotOpenPage = 0,
        couldNotGetPageReference = 1,
        couldNotOpenPageDictionary = 2,
        couldNotReadResources = 3,
        cannotCopyData = 4
    };
    PDFReadError(Code code, QString message)
        : QmError(QStringLiteral("PDFReadError"), code, std::move(message))
    {
    }
};

// The colour space of an image as the file describes it.
struct SmartPDFColorSpace {
    QString family; // "DeviceGray", "DeviceRGB", "DeviceCMYK", "Indexed", "ICCBased", "Lab"
    int components = 0; // samples per pixel in the stream
};

struct EmbeddedImage {
    enum Kind { jpg, raw };
    Kind kind = raw;
    QByteArray jpgData; // jpg: the stream's data, still JPEG or JPEG 2000
    QImage bitmap; // raw: the decoded bitmap (RGB, grey or 1-bit)
    SmartPDFColorSpace colorSpace; // raw: the space the samples were in
    int bitsPerComponent = 0; // raw
    qint64 bytesPerRow = 0; // raw: of the stream's samples
};

using SmartPDFImageExtractor = std::function<void(const EmbeddedImage &image, const QString &name)>;

// Walks the page's image XObjects and hands each one to the extractor, in the order of the
// resource dictionary. Images are read and decoded one at a time, each released when the extractor
// returns, so memory holds one image whatever the page; none beyond the render limits
// (QmPdfRenderLimits, per image and per page) is decoded. A failing or too large image is logged
// ("Error ...") and skipped. Throws PDFReadError when the page dictionary or its resources cannot
// be read. Thread: any, for a page not used elsewhere at the same time.
void extractImages(const SmartPDFPage &page, const SmartPDFImageExtractor &extractor);
// The page's images as images of 300 dpi by their point size, handed to the consumer one at a
// time (keep what you need). Never throws.
void extractEmbeddedImages(const SmartPDFPage &page, const std::function<void(SmartImage &&image)> &consumer);
// The same, collected into a list (holds all of a page's images at once). Never throws.
QList<SmartImage> extractEmbeddedImages(const SmartPDFPage &page);
