#include "platform/pdf/QmPdfSource.h"

#include <QFile>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <stdexcept>

namespace {

struct TooMuch : std::runtime_error {
    TooMuch()
        : std::runtime_error("inflates too much")
    {
    }
};

// Counts what a stream decodes to and gives up at the bounds.
class CountingPipeline final : public Pipeline
{
public:
    CountingPipeline(const QmPdfInflationLimits &limits, qint64 stored, qint64 &total)
        : Pipeline("count", nullptr)
        , m_limits(limits)
        , m_stored(qMax<qint64>(1, stored))
        , m_total(total)
    {
    }
    void write(unsigned char const *, size_t length) override
    {
        m_count += qint64(length);
        m_total += qint64(length);
        if ((m_count > m_limits.perStreamBytes && m_count > m_stored * m_limits.maxRatio) || m_total > m_limits.totalBytes) {
            exceeded = true;
            throw TooMuch(); // qpdf ends the decoding on it (and may swallow it: `exceeded` stays)
        }
    }
    void finish() override {}
    bool exceeded = false;

private:
    const QmPdfInflationLimits &m_limits;
    qint64 m_stored;
    qint64 m_count = 0;
    qint64 &m_total;
};

} // namespace

bool qmPdfFileInflatesTooMuch(const QString &path, const QmPdfInflationLimits &limits)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return false;
    const uchar *map = file.map(0, file.size());
    if (!map)
        return false;
    return qmPdfInflatesTooMuch(
        QByteArray::fromRawData(reinterpret_cast<const char *>(map), file.size()), limits);
}

bool qmPdfInflatesTooMuch(const QByteArray &pdf, const QmPdfInflationLimits &limits)
{
    QPDF qpdf;
    qpdf.setSuppressWarnings(true);
    try {
        qpdf.processMemoryFile("inflation", pdf.constData(), size_t(pdf.size()));
    } catch (const std::exception &) {
        return false;
    }
    qint64 total = 0;
    for (QPDFObjectHandle object : qpdf.getAllObjects()) {
        try {
            if (!object.isStream())
                continue;
            // An unfiltered stream decodes to its stored bytes: counted without reading them, which
            // for a large file would draw all of it into memory.
            QPDFObjectHandle filter = object.getDict().getKey("/Filter");
            if (filter.isNull() || (filter.isArray() && filter.getArrayNItems() == 0)) {
                QPDFObjectHandle length = object.getDict().getKey("/Length");
                if (length.isInteger() && length.getIntValue() >= 0) {
                    total += length.getIntValue();
                    if (total > limits.totalBytes)
                        return true;
                    continue;
                }
            }
            const qint64 stored = qint64(object.getRawStreamData()->getSize());
            CountingPipeline count(limits, stored, total);
            try {
                object.pipeStreamData(&count, nullptr, 0, qpdf_dl_generalized, true, false);
            } catch (const TooMuch &) {
            }
            if (count.exceeded)
                return true;
        } catch (const TooMuch &) {
            return true;
        } catch (const std::exception &) {
            // A stream that does not decode is the reader's business, not a bomb.
        }
    }
    return false;
}
