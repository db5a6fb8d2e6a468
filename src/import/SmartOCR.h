#pragma once

#include "pdf/SmartFoundContent.h"
#include "pdf/SmartImage.h"
#include "platform/ocr/QmTextRecognizer.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The import's text recognition: options from the user's settings ("VisionLanguage", default
// "en-US"; "VisionGuessLanguage", "VisionLangCorrection", "VisionBest", default off), read anew
// for every document; one page image into found content. Import threads only (blocks).
QmTextRecognitionOptions qmRecognitionOptionsFromDefaults();

class SmartOCR
{
public:
    explicit SmartOCR(QmTextRecognitionOptions options = qmRecognitionOptionsFromDefaults())
        : m_options(std::move(options))
    {
    }
    // Words with their boxes in the image's point size and the line's confidence; nothing when
    // the image cannot be read. An image without text gives a page without items.
    std::optional<SmartFoundPage> recognize(const SmartImage &image) const;

private:
    QmTextRecognitionOptions m_options;
};

// At most this many pages of a document are recognised: the first ones.
constexpr int kSearchablePDFPageLimit = 3;

// How much of a document is recognised, and on how many threads at once (each holds one page
// picture: memory grows with the jobs, not with the pages).
struct SearchablePDFOptions {
    int pageLimit = kSearchablePDFPageLimit;
    int jobs = 1;
};

// A PDF (or an image, which becomes its one page) with an invisible text layer over the pictures
// of its first pages. Nothing for another type, bytes that are no readable PDF or image, or when
// `cancelled` answers true between pages.
std::optional<QByteArray> makeSearchablePDF(const QByteArray &data, const QString &type,
    const std::function<bool()> &cancelled = {}, const SearchablePDFOptions &options = {});

// A PDF with text has more than 8 ASCII letters in it; anything less is a scan to recognise.
bool qmPDFNeedsTextRecognition(const QByteArray &pdf);
