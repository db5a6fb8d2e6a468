#pragma once

// Private to src/platform/pdf: the qpdf and poppler objects behind a QmPdfSource.

#include "platform/pdf/QmPdfSource.h"

#include "foundation/QmCNumericScope.h"

#include <QFile>
#include <QMap>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <poppler-qt6.h>

#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// qpdf objects are not safe for concurrent use, even for reading; every call into qpdf takes this.
std::recursive_mutex &qmPdfQpdfMutex();

// What every call into qpdf holds: the mutex, and the C number format, since qpdf reads a real's
// text with atof (under a German locale a MediaBox of 595.28 would read as 595).
class QmPdfQpdfLock
{
public:
    QmPdfQpdfLock() = default;
    QmPdfQpdfLock(const QmPdfQpdfLock &) = delete;
    QmPdfQpdfLock &operator=(const QmPdfQpdfLock &) = delete;

private:
    std::lock_guard<std::recursive_mutex> m_lock { qmPdfQpdfMutex() };
    QmCNumericScope m_numbers;
};

// Sets the given information entries (empty keys skipped) over `dict`; whether any value changed.
bool qmPdfSetInfoEntries(QPDFObjectHandle &dict, const QMap<QString, QString> &info);

struct QmPdfSource::Impl {
    // A file read through a memory map (fromFile): bytes point into it, so it lives as long as anything
    // reads them (the parsed file, freed later on the releaser's thread, keeps it too).
    std::shared_ptr<QFile> mapping;
    QByteArray bytes;
    // The mapped file's path: poppler reads the file itself (handed the bytes, it copies them whole).
    QString path;
    std::unique_ptr<QPDF> qpdf;
    // A separateCopy: one thread's own, freed in place by the last one to let go of it.
    bool separate = false;
    // For a separateCopy of a plain tree, which pages are only copied out of: keeps qpdf's copier
    // from reading every page of the file to list them (see the .cpp).
    void spareCopierThePageList();
    std::vector<QPDFObjectHandle> pages; // every page, in order; resolved only when used
    std::set<QPDFObjGen> bareNodes; // see qmPdfListPagesQuickly
    // Each page's geometry, read when first asked for: a page list of ten thousand pages opens
    // without parsing each page. Any thread (takes the locks it needs).
    QmPdfPageInfo info(size_t index) const;
    mutable std::mutex infoMutex;
    mutable std::vector<std::optional<QmPdfPageInfo>> infos;
    // qmPdfLargestImageDraw of each page, read when it is first rendered; with infoMutex.
    double largestImageDraw(size_t index) const;
    mutable std::vector<std::optional<double>> imageDraws;
    bool encrypted = false;
    bool allowsCopying = true;
    // Inherited page attributes (resources, boxes, rotation) are pushed down into every page only
    // when a page dictionary is read or copied as it stands: on a long file that costs more than
    // reading it. With qmPdfQpdfMutex held.
    bool inheritedPushed = false;
    void pushInheritedAttributes();
    // The same for one page: what a copy of it into another file needs, without reading the others.
    void pushInheritedAttributes(size_t index);
    bool pagePushed = false; // some page has its inherited attributes of its own
    // Damage qpdf repaired while reading (its warnings), in order; with qmPdfQpdfMutex held.
    QStringList warnings;
    void takeWarnings();

    mutable std::mutex popplerMutex;
    mutable std::unique_ptr<Poppler::Document> poppler;
    mutable bool popplerTried = false;
    // Ready once the first document has been read beside the parse (fromBytes for a shown file):
    // a render waits for it rather than reading a second. Not valid when there is no such read.
    std::shared_future<void> popplerRead;
    Poppler::Document *popplerDocument() const; // with popplerMutex held; null when unreadable
    std::unique_ptr<Poppler::Document> loadPoppler() const;

    // A second document that only renders, so that two pages of one file render at once (the page
    // view renders ahead while it shows a page). Loaded when a render finds the first one busy;
    // never for a large file held in memory, which the reader would copy whole once more.
    mutable std::mutex secondRenderMutex;
    mutable std::unique_ptr<Poppler::Document> secondRender;
    mutable bool secondRenderTried = false;
    Poppler::Document *secondRenderDocument() const; // with secondRenderMutex held; null when none

    // For text only (words, text, search): the same document, but when its catalog names one output
    // intent, read through an appended update that hides it. The reader builds colour transforms from
    // that intent for every page it reads, which costs more than reading the page's text.
    mutable std::unique_ptr<Poppler::Document> textPoppler;
    mutable bool textPopplerTried = false;
    Poppler::Document *popplerTextDocument() const; // with popplerMutex held; null when unreadable
    QByteArray withoutOutputIntent() const; // the update appended to bytes; empty when not needed
};

// Collects a stream's data and gives up (throws) beyond a limit, so a small compressed stream
// cannot expand into gigabytes.
class QmPdfLimitedBuffer : public Pipeline
{
public:
    explicit QmPdfLimitedBuffer(size_t limit)
        : Pipeline("limited buffer", nullptr)
        , m_limit(limit)
    {
    }
    void write(unsigned char const *data, size_t len) override
    {
        if (len > m_limit - m_data.size()) {
            m_overflow = true;
            throw std::runtime_error("stream data too large");
        }
        m_data.append(reinterpret_cast<const char *>(data), len);
    }
    void finish() override { }
    const std::string &data() const { return m_data; }
    bool overflow() const { return m_overflow; }

private:
    size_t m_limit;
    std::string m_data;
    bool m_overflow = false;
};

// Frees a parsed file, and handles of its objects, on a thread of its own (see QmPdfSource.cpp);
// `bytes` are kept until then when the file reads from them. Nothing may use the file any more.
void qmPdfReleaseLater(std::unique_ptr<QPDF> qpdf, std::vector<QPDFObjectHandle> handles,
    const QByteArray &bytes, std::shared_ptr<QFile> mapping = {});

// The pages of the file's page tree in order, parsing only the tree's nodes: a page is told by its
// bytes where they are plain, else parsed. Nothing where the tree is anything but plain (a loop, a
// page twice, a kid neither a page nor a node, an encrypted file, damage repaired while reading):
// qpdf's own walk then reads it, repairing what it can. /Count is never trusted: pages are counted.
// With qmPdfQpdfMutex held.
// `bare`, when given, gets the nodes read from their bytes that give their pages nothing to inherit,
// neither they nor the nodes up their /Parent links (readPageInfo then need not parse them).
std::optional<std::vector<QPDFObjectHandle>> qmPdfListPagesQuickly(
    QPDF &qpdf, const QByteArray &bytes, std::set<QPDFObjGen> *bare = nullptr);

// Reads a stream's data decoded by the general filters, within a limit. Answers false when the
// filters cannot be decoded or the data is too large (with the reason in error).
bool qmPdfReadStream(QPDFObjectHandle stream, size_t limit, std::string &out, QByteArray &error);
QmPdfValue qmPdfToValue(QPDFObjectHandle object, int depth, bool readStreams);
QByteArray qmPdfGlyphlessFont();
// Offers every image drawn on the pages (directly or inside forms) to the rewriter, with the
// lowest resolution at which the pages draw it, and puts in what it answers when that is smaller.
void qmPdfRewriteImages(const std::vector<QPDFObjectHandle> &pages, const QmPdfImageRewriter &rewriter);
// The longest side, in the page's units, at which the page draws an image (directly or inside its
// forms); infinite when a matrix has no finite size. With qmPdfQpdfMutex held.
double qmPdfLargestImageDraw(QPDFObjectHandle page);
// The invisible text layer of a page, made in `out` as the writer draws it: answers the content to
// draw after the page's own (empty when the page has no text), sets `font` to the font it names
// /BvGL and `descriptor` to the font descriptor the pages of one output share (made on first use).
QByteArray qmPdfTextLayerContent(
    QPDF &out, const QmPdfOutputPage &page, QPDFObjectHandle &font, QPDFObjectHandle &descriptor);
// The incremental form of qmPdfWrite (see QmPdfWriteOptions::incrementalUpdate), with
// qmPdfQpdfMutex held: nothing when the output cannot be written that way.
std::optional<QByteArray> qmPdfWriteIncremental(
    const QList<QmPdfOutputPage> &pages, const QMap<QString, QString> &info, const QmPdfWriteOptions &options);
// The same into a file: the base's file copied (its bytes are not read into memory) with the update
// appended, and read back. False, with nothing left at `path`, when it cannot be written that way.
bool qmPdfWriteIncrementalFile(const QList<QmPdfOutputPage> &pages, const QMap<QString, QString> &info,
    const QmPdfWriteOptions &options, const QString &path);
