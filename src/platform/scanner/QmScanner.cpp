/*
 * Drives scanners through SANE: one shared backend lists devices and opens sessions, and each
 * session owns a device handle. A page scan sets the options, starts the device, reads raw bytes
 * until end of file and converts them to a QImage with its resolution. Calls into SANE run under
 * one process-wide mutex, except cancel, which must get through while a page is being read. With a
 * feeder the scan stays open between pages, so the session remembers that across calls.
 */
#include "platform/scanner/QmScanner.h"

#include "foundation/QmLogger.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// SANE backends are not reentrant: one call at a time in the process (sane_cancel excepted).
std::recursive_mutex &saneMutex()
{
    // Recursive because scanPage calls the progress callback with the lock held; a callback that
    // asks for capabilities() on the same thread would otherwise deadlock.
    static std::recursive_mutex m;
    return m;
}

QmScanStatus fromSane(SANE_Status s)
{
    switch (s) {
    case SANE_STATUS_GOOD:
        return QmScanStatus::good;
    case SANE_STATUS_CANCELLED:
        return QmScanStatus::cancelled;
    case SANE_STATUS_DEVICE_BUSY:
        return QmScanStatus::deviceBusy;
    case SANE_STATUS_JAMMED:
        return QmScanStatus::jammed;
    case SANE_STATUS_NO_DOCS:
        return QmScanStatus::noDocs;
    case SANE_STATUS_COVER_OPEN:
        return QmScanStatus::coverOpen;
    case SANE_STATUS_IO_ERROR:
        return QmScanStatus::ioError;
    case SANE_STATUS_NO_MEM:
        return QmScanStatus::noMemory;
    case SANE_STATUS_ACCESS_DENIED:
        return QmScanStatus::accessDenied;
    case SANE_STATUS_INVAL:
        return QmScanStatus::invalid;
    case SANE_STATUS_UNSUPPORTED:
        return QmScanStatus::unsupported;
    // SANE_STATUS_EOF has no case of its own: scanPage's read loop takes it as the end of a page
    // before it maps a status.
    default:
        return QmScanStatus::other;
    }
}

QString text(SANE_String_Const s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// Owns one open SANE handle from construction until the destructor closes it. Options are looked
// up by name on each use, as their numbers differ between backends.
class SaneSession : public QmScanSession
{
public:
    explicit SaneSession(SANE_Handle handle)
        : m_handle(handle)
    {
    }
    ~SaneSession() override
    {
        // Waits for a page being scanned on another thread. The cancel ends a feeder scan that may
        // still be open between pages.
        std::lock_guard lock(saneMutex());
        sane_cancel(m_handle);
        sane_close(m_handle);
    }

    QmScanCapabilities capabilities() override
    {
        std::lock_guard lock(saneMutex());
        QmScanCapabilities caps;
        caps.sources = stringList(SANE_NAME_SCAN_SOURCE);
        caps.modes = stringList(SANE_NAME_SCAN_MODE);
        const auto [index, desc] = find(SANE_NAME_SCAN_RESOLUTION);
        if (desc) {
            // Resolution may be an integer or a 16.16 fixed-point number, where 300 dpi is stored
            // as 300 * 65536 = 19660800; value() turns both into whole dpi.
            const bool fixed = desc->type == SANE_TYPE_FIXED;
            const auto value
                = [fixed](SANE_Word w) { return fixed ? int(std::lround(SANE_UNFIX(w))) : int(w); };
            if (desc->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
                const SANE_Word *list = desc->constraint.word_list;
                // Element 0 of a SANE word list is its length, so { 3, 150, 300, 600 } yields the
                // three values after it.
                for (SANE_Word i = 1; i <= list[0]; ++i)
                    caps.resolutions << value(list[i]);
            } else if (desc->constraint_type == SANE_CONSTRAINT_RANGE) {
                const int lo = value(desc->constraint.range->min);
                const int hi = value(desc->constraint.range->max);
                // A range is offered as the common values inside it: 100 to 600 gives 100, 150,
                // 200, 300 and 600. Without a list or range, resolutions stays empty.
                for (int r : { 75, 100, 150, 200, 300, 600, 1200 })
                    if (r >= lo && r <= hi)
                        caps.resolutions << r;
            }
        }
        return caps;
    }

    QmScanStatus scanPage(
        const QmScanOptions &options, QmScanPage *page, const std::function<void(double)> &progress) override
    {
        std::lock_guard lock(saneMutex());
        // Cleared for each page, so that an earlier cancel does not turn this page's errors into
        // cancelled.
        m_cancelled = false;
        // Options are set only when a scan begins; later feeder pages keep the first page's
        // settings. Setting one SANE option can change the others and their limits, so source and
        // mode go before the values that may depend on them.
        if (!m_started) {
            if (!options.source.isEmpty())
                setString(SANE_NAME_SCAN_SOURCE, options.source);
            if (!options.mode.isEmpty())
                setString(SANE_NAME_SCAN_MODE, options.mode);
            if (options.resolution > 0)
                setNumber(SANE_NAME_SCAN_RESOLUTION, options.resolution);
            if (options.depth > 0)
                setNumber(SANE_NAME_BIT_DEPTH, options.depth);
            if (options.areaMM) {
                // The area starts at the top left corner, so its size is also its bottom right
                // corner: 210 x 297 mm gives (0, 0) to (210, 297).
                setNumber(SANE_NAME_SCAN_TL_X, 0);
                setNumber(SANE_NAME_SCAN_TL_Y, 0);
                setNumber(SANE_NAME_SCAN_BR_X, options.areaMM->width());
                setNumber(SANE_NAME_SCAN_BR_Y, options.areaMM->height());
            }
        }
        const bool feeder = qmIsFeederSource(options.source);
        // On a running feeder scan this fetches the next page. An empty feeder ends the batch here
        // with noDocs, and clearing m_started makes the next call set the options again.
        SANE_Status status = sane_start(m_handle);
        if (status != SANE_STATUS_GOOD) {
            sane_cancel(m_handle);
            m_started = false;
            // A start or read interrupted by cancel() may fail with some other status, so the flag
            // decides first.
            return m_cancelled ? QmScanStatus::cancelled : fromSane(status);
        }
        m_started = feeder;
        SANE_Parameters p {};
        // Asked after sane_start, when SANE's parameters are exact; before it they are just an
        // estimate.
        status = sane_get_parameters(m_handle, &p);
        if (status != SANE_STATUS_GOOD) {
            sane_cancel(m_handle);
            m_started = false;
            return fromSane(status);
        }
        // Scanners that send red, green and blue as separate frames are refused here. The line
        // length must be positive because the height is later found by dividing by it.
        if ((p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB) || p.bytes_per_line <= 0) {
            qmLog().warning(QStringLiteral("#scanner frame format %1 is not supported").arg(int(p.format)));
            sane_cancel(m_handle);
            m_started = false;
            return QmScanStatus::unsupported;
        }
        QByteArray data;
        // SANE gives -1 lines when the height is not known in advance. expected is then 0, which
        // skips both the reservation and the progress reports.
        const qint64 expected = p.lines > 0 ? qint64(p.lines) * p.bytes_per_line : 0;
        if (expected > 0)
            data.reserve(expected);
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        while (true) {
            SANE_Int length = 0;
            // A read may return fewer bytes than asked for, so length, not the chunk size, says
            // how much to append.
            status = sane_read(
                m_handle, reinterpret_cast<SANE_Byte *>(chunk.data()), SANE_Int(chunk.size()), &length);
            if (length > 0)
                data.append(chunk.constData(), length);
            if (status == SANE_STATUS_EOF)
                break;
            if (status != SANE_STATUS_GOOD) {
                sane_cancel(m_handle);
                m_started = false;
                return m_cancelled ? QmScanStatus::cancelled : fromSane(status);
            }
            if (progress && expected > 0)
                progress(std::min(1.0, double(data.size()) / double(expected)));
        }
        // Cancelling a feeder here would end the batch, so it is left open for the next page.
        if (!feeder)
            sane_cancel(m_handle); // a flatbed page is complete; the next start is a new scan
        // With an unknown height the data decides: 1,000,000 bytes at 2,500 per line make 400
        // lines.
        const int lines = p.lines > 0 ? p.lines : int(data.size() / p.bytes_per_line);
        QImage image = toImage(p, data, lines);
        if (image.isNull())
            return QmScanStatus::unsupported;
        // The device may have settled on another resolution than the one asked for, so it is read
        // back; the request is only the fallback. At 300 dpi the image gets 300 / 0.0254, rounded
        // to 11811 dots per metre.
        const int dpi = options.resolution > 0 ? currentResolution(options.resolution) : currentResolution(0);
        if (dpi > 0) {
            image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
            image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
        }
        page->image = std::move(image);
        page->dpi = dpi;
        return QmScanStatus::good;
    }

    void cancel() override
    {
        // Takes no lock: scanPage holds the mutex for the whole page, so waiting for it would
        // delay the cancel until the page was done. The flag is set first so that scanPage finds
        // it when its SANE call returns.
        m_cancelled = true;
        sane_cancel(m_handle); // the one call SANE allows from another thread during a read
    }

private:
    std::pair<SANE_Int, const SANE_Option_Descriptor *> find(const char *name)
    {
        // Option 0 holds the number of options, itself included, so the named ones run from 1 to
        // count - 1. The returned descriptor belongs to SANE and is not freed here; a missing
        // option gives a null one, which callers must check.
        SANE_Int count = 0;
        if (sane_control_option(m_handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
            return { -1, nullptr };
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor *d = sane_get_option_descriptor(m_handle, i);
            if (d && d->name && std::strcmp(d->name, name) == 0)
                return { i, d };
        }
        return { -1, nullptr };
    }
    QStringList stringList(const char *name)
    {
        QStringList out;
        const auto [index, d] = find(name);
        if (d && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
            for (const SANE_String_Const *s = d->constraint.string_list; *s; ++s)
                out << QString::fromUtf8(*s);
        return out;
    }
    void setString(const char *name, const QString &value)
    {
        const auto [index, d] = find(name);
        if (!d || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap))
            return;
        QByteArray buffer = value.toUtf8();
        // SANE expects a string buffer of the option's full size, terminator included. With a size
        // of 32, "Gray" takes 4 bytes and the other 28 are zero.
        buffer.resize(std::max<qsizetype>(d->size, buffer.size() + 1), '\0');
        const SANE_Status s
            = sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
        if (s != SANE_STATUS_GOOD)
            qmLog().info(QStringLiteral("#scanner %1 = %2 refused: %3")
                             .arg(QString::fromLatin1(name), value, text(sane_strstatus(s))));
    }
    void setNumber(const char *name, double value)
    {
        const auto [index, d] = find(name);
        if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size < SANE_Int(sizeof(SANE_Word)))
            return;
        // The option's type decides the encoding: 210 becomes 210 * 65536 = 13762560 as fixed
        // point and stays 210 as an integer. Other types are left alone.
        SANE_Word word;
        if (d->type == SANE_TYPE_FIXED)
            word = SANE_FIX(value);
        else if (d->type == SANE_TYPE_INT)
            word = SANE_Word(std::lround(value));
        else
            return;
        // A numeric option can be an array, and SANE reads d->size bytes from the buffer. Each
        // element gets the same value; a size of 8 means two words.
        std::vector<SANE_Word> words(size_t(d->size) / sizeof(SANE_Word), word);
        sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, words.data(), nullptr);
    }
    int currentResolution(int fallback)
    {
        const auto [index, d] = find(SANE_NAME_SCAN_RESOLUTION);
        if (!d || d->size < SANE_Int(sizeof(SANE_Word)))
            return fallback;
        // The buffer must hold the whole option because SANE writes d->size bytes, though only the
        // first word is used.
        std::vector<SANE_Word> words(size_t(d->size) / sizeof(SANE_Word));
        if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, words.data(), nullptr)
            != SANE_STATUS_GOOD)
            return fallback;
        return d->type == SANE_TYPE_FIXED ? int(std::lround(SANE_UNFIX(words[0]))) : int(words[0]);
    }

    // Copies row by row, since SANE's line length and QImage's 32-bit aligned one can differ: 10
    // RGB pixels take 30 bytes, but a QImage row has 32. A combination of format and depth without
    // a branch gives a null image, which scanPage reports as unsupported.
    static QImage toImage(const SANE_Parameters &p, const QByteArray &data, int lines)
    {
        const int w = p.pixels_per_line;
        if (w <= 0 || lines <= 0)
            return {};
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
        const auto line = [&](int y) { return bytes + qint64(y) * p.bytes_per_line; };
        // Drops lines that did not arrive in full: 400 announced lines of 2,500 bytes with 900,000
        // received give an image of 360.
        lines = std::min<qint64>(lines, data.size() / p.bytes_per_line);
        if (p.format == SANE_FRAME_GRAY && p.depth == 1) {
            QImage img(w, lines, QImage::Format_Mono);
            img.setColorTable({ qRgb(255, 255, 255), qRgb(0, 0, 0) }); // SANE: a set bit is black
            // Both formats put the leftmost pixel in the highest bit, so whole bytes can be
            // copied. The smaller row length keeps the copy inside both rows.
            for (int y = 0; y < lines; ++y)
                std::memcpy(
                    img.scanLine(y), line(y), size_t(std::min<qint64>(img.bytesPerLine(), p.bytes_per_line)));
            return img;
        }
        if (p.format == SANE_FRAME_GRAY && p.depth == 8) {
            QImage img(w, lines, QImage::Format_Grayscale8);
            for (int y = 0; y < lines; ++y)
                std::memcpy(img.scanLine(y), line(y), size_t(w));
            return img;
        }
        if (p.format == SANE_FRAME_GRAY && p.depth == 16) {
            QImage img(w, lines, QImage::Format_Grayscale16);
            for (int y = 0; y < lines; ++y)
                std::memcpy(img.scanLine(y), line(y), size_t(w) * 2); // native byte order, as SANE sends it
            return img;
        }
        if (p.format == SANE_FRAME_RGB && p.depth == 8) {
            QImage img(w, lines, QImage::Format_RGB888);
            for (int y = 0; y < lines; ++y)
                std::memcpy(img.scanLine(y), line(y), size_t(w) * 3);
            return img;
        }
        if (p.format == SANE_FRAME_RGB && p.depth == 16) {
            // Three 16-bit samples are widened to four, the last one opaque. Pixel 2 moves from
            // src[6..8] to dst[8..10], and dst[11] is set to 0xFFFF.
            QImage img(w, lines, QImage::Format_RGBX64);
            for (int y = 0; y < lines; ++y) {
                const auto *src = reinterpret_cast<const quint16 *>(line(y));
                auto *dst = reinterpret_cast<quint16 *>(img.scanLine(y));
                for (int x = 0; x < w; ++x) {
                    dst[4 * x] = src[3 * x];
                    dst[4 * x + 1] = src[3 * x + 1];
                    dst[4 * x + 2] = src[3 * x + 2];
                    dst[4 * x + 3] = 0xFFFF;
                }
            }
            return img;
        }
        return {};
    }

    SANE_Handle m_handle;
    // Atomic because cancel() writes it without the mutex while scanPage may be reading it.
    std::atomic<bool> m_cancelled { false };
    bool m_started = false; // a feeder scan under way (sane_start again for its next page)
};

// Initialises SANE once and remembers whether that worked. After a failure devices() returns an
// empty list and open() reports other, without calling SANE again.
class SaneBackend : public QmScannerBackend
{
public:
    SaneBackend()
    {
        std::lock_guard lock(saneMutex());
        SANE_Int version = 0;
        m_ok = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
        if (!m_ok)
            qmLog().warning(QStringLiteral("#scanner SANE could not be initialised"));
    }
    QList<QmScanDevice> devices() override
    {
        QList<QmScanDevice> out;
        if (!m_ok)
            return out;
        std::lock_guard lock(saneMutex());
        const SANE_Device **list = nullptr;
        // SANE_FALSE includes network scanners as well as local ones. The null-terminated list
        // stays SANE's property and may change with the next query, so its strings are copied
        // while the lock is held.
        if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
            return out;
        for (const SANE_Device **d = list; *d; ++d)
            out.append({ text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type) });
        return out;
    }
    std::unique_ptr<QmScanSession> open(const QString &name, QmScanStatus *status) override
    {
        if (!m_ok) {
            *status = QmScanStatus::other;
            return nullptr;
        }
        std::lock_guard lock(saneMutex());
        SANE_Handle handle = nullptr;
        const SANE_Status s = sane_open(name.toUtf8().constData(), &handle);
        *status = fromSane(s);
        if (s != SANE_STATUS_GOOD || !handle)
            return nullptr;
        // From here the session owns the handle and closes it when destroyed.
        return std::make_unique<SaneSession>(handle);
    }

private:
    bool m_ok = false;
};
} // namespace

QString QmScanDevice::displayName() const
{
    // Falls back to the model with the device name, or the name alone without a model. Vendor
    // "Noname", model "flatbed" and name "test:0" give "flatbed (test:0)".
    const QString both = (vendor + QLatin1Char(' ') + model).trimmed();
    return both.isEmpty() || vendor == QLatin1String("Noname")
        ? (model.isEmpty() ? name : model + QStringLiteral(" (") + name + QLatin1Char(')'))
        : both;
}

QString qmScanStatusText(QmScanStatus status)
{
    // Indexed by the enumerator's number, so the texts must stay in the order of QmScanStatus,
    // with one for each value.
    static const char *const names[] = { "good", "cancelled", "device busy", "jammed", "no documents",
        "cover open", "I/O error", "out of memory", "access denied", "invalid", "unsupported", "other" };
    return QString::fromLatin1(names[int(status)]);
}

bool qmIsFeederSource(const QString &source)
{
    // Source names are free text from the backend, so this looks for typical words in any case:
    // "ADF Duplex" matches, "Flatbed" and an empty source do not. scanPage relies on the answer to
    // keep a scan open after a page.
    const QString s = source.toLower();
    return s.contains(QLatin1String("adf")) || s.contains(QLatin1String("feeder"))
        || s.contains(QLatin1String("duplex"));
}

std::shared_ptr<QmScannerBackend> QmScannerBackend::sane()
{
    // Created on the first call, which also initialises SANE; C++ makes this happen once even with
    // concurrent callers. The static pointer keeps the backend alive after callers drop theirs.
    static std::shared_ptr<QmScannerBackend> backend = std::make_shared<SaneBackend>();
    return backend;
}
