// The image pass of compression: where each image is drawn, at what size, and its re-encoding.

#include "platform/pdf/QmPdfSourceImpl.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace
{

// The page's content is depth 0. Images in a form at depth 8 are still reported, but forms drawn
// from there are not entered, which bounds the recursion.
constexpr int kMaxFormDepth = 8;

// The six numbers of a PDF matrix, the identity by default. A unit square drawn through it has the
// sides (a, b) and (c, d), which is how drawn sizes are measured below.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // this x other: this applied first (PDF's "cm" concatenates in front of the current matrix).
    Matrix times(const Matrix &o) const
    {
        // The order matters: scaling by 2 times a shift of 10 ends with e = 10, while the shift
        // times the scaling ends with e = 20.
        return { a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d, e * o.a + f * o.c + o.e,
            e * o.b + f * o.d + o.f };
    }
};

// Anything but six finite numbers gives nothing. A bad cm then leaves the current matrix alone,
// and a bad form matrix counts as the identity.
std::optional<Matrix> readMatrix(QPDFObjectHandle array)
{
    if (!array.isArray() || array.getArrayNItems() != 6)
        return std::nullopt;
    double v[6];
    for (int i = 0; i < 6; ++i)
        if (!array.getArrayItem(i).getValueAsNumber(v[i]) || !std::isfinite(v[i]))
            return std::nullopt;
    return Matrix { v[0], v[1], v[2], v[3], v[4], v[5] };
}

// The lowest resolution (dots per inch) at which each image is drawn, by image object.
using DrawnResolutions = std::map<QPDFObjGen, std::pair<QPDFObjectHandle, double>>;

// Keeps the lowest value per image, the one from its largest drawing. An image 600 pixels wide
// drawn 2 inches wide and again 4 inches wide is noted at 300, then lowered to 150.
void noteImage(DrawnResolutions &images, QPDFObjectHandle image, double dpi)
{
    // Written as a negated comparison so that a NaN is turned away too.
    if (!(dpi > 0) || !std::isfinite(dpi))
        return;
    auto [it, inserted] = images.try_emplace(image.getObjGen(), image, dpi);
    if (!inserted)
        it->second.second = std::min(it->second.second, dpi);
}

// Requires an indirect stream, because images are told apart by object number. The size in w and h
// is meant for use when the result is true.
bool isImage(QPDFObjectHandle object, qint64 &w, qint64 &h)
{
    if (!object.isStream() || !object.isIndirect())
        return false;
    QPDFObjectHandle dict = object.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image")
        return false;
    if (!dict.getKey("/Width").isInteger() || !dict.getKey("/Height").isInteger())
        return false;
    w = dict.getKey("/Width").getIntValue();
    h = dict.getKey("/Height").getIntValue();
    // Beyond the render limits an image is left as it is: decoding it could take gigabytes.
    const QmPdfRenderLimits limits;
    // Each side is checked against its limit before the two are multiplied.
    return w > 0 && h > 0 && w <= limits.maxSide && h <= limits.maxSide && w * h <= limits.maxPixels;
}

// Each image a content stream draws (an image object's Do, or an inline image: null), with the
// matrix its unit square is drawn through.
using ImageDraw = std::function<void(QPDFObjectHandle image, const Matrix &ctm)>;

// Follows a content stream's graphics state (q, Q, cm) into the forms it draws, to each image.
class DrawWalker : public QPDFObjectHandle::ParserCallbacks
{
public:
    // The callback and the set of open forms are held by reference and shared with the nested
    // walkers, so both must outlive the walk.
    DrawWalker(const ImageDraw &onImage, QPDFObjectHandle resources, Matrix start, int depth,
        std::set<QPDFObjGen> &forms)
        : m_onImage(onImage)
        , m_resources(resources)
        , m_depth(depth)
        , m_forms(forms)
    {
        m_ctm = start;
    }

    void handleObject(QPDFObjectHandle object) override
    {
        // An inline image has no object to rewrite, so an uninitialised handle is passed. The
        // rewriting pass skips it; the measuring of the largest drawing counts it.
        if (object.isInlineImage()) {
            m_onImage(QPDFObjectHandle(), m_ctm);
            return;
        }
        if (!object.isOperator()) {
            // Operands come before their operator. The cap bounds memory on damaged streams and
            // lies above the six that cm takes, so an overlong list still fails the exact count.
            if (m_operands.size() < 16)
                m_operands.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            if (m_stack.size() < 1024)
                m_stack.push_back(m_ctm);
        } else if (op == "Q") {
            // A Q without a matching q is ignored and the current matrix stays.
            if (!m_stack.empty()) {
                m_ctm = m_stack.back();
                m_stack.pop_back();
            }
        } else if (op == "cm" && m_operands.size() == 6) {
            QPDFObjectHandle array = QPDFObjectHandle::newArray(m_operands);
            // The new matrix is applied before the current one. From the identity, "100 0 0 50 20
            // 30 cm" gives an image sides of 100 and 50 points.
            if (auto m = readMatrix(array))
                m_ctm = m->times(m_ctm);
        } else if (op == "Do" && m_operands.size() == 1 && m_operands[0].isName()) {
            draw(m_operands[0].getName());
        }
        m_operands.clear();
    }
    void handleEOF() override { }

private:
    // Looks the name up in the resources of the stream being walked. An image goes to the
    // callback, a form is walked in turn, and a name that leads to neither is passed over.
    void draw(const std::string &name)
    {
        if (!m_resources.isDictionary())
            return;
        QPDFObjectHandle xobjects = m_resources.getKey("/XObject");
        if (!xobjects.isDictionary())
            return;
        QPDFObjectHandle object = xobjects.getKey(name);
        if (!object.isStream())
            return;
        QPDFObjectHandle dict = object.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (subtype.isName() && subtype.getName() == "/Image") {
            m_onImage(object, m_ctm);
            return;
        }
        if (!object.isIndirect() || m_depth >= kMaxFormDepth || !subtype.isName() || subtype.getName() != "/Form")
            return;
        // A form drawn inside itself is walked once per chain.
        if (!m_forms.insert(object.getObjGen()).second)
            return;
        // The form's own matrix applies first, then the one in force where it is drawn.
        const Matrix start = readMatrix(dict.getKey("/Matrix")).value_or(Matrix {}).times(m_ctm);
        QPDFObjectHandle resources = dict.getKey("/Resources");
        // A form without resources uses those of the stream that draws it. The inner walker has
        // its own matrix and stack, so an unbalanced q or a cm inside the form does not reach this
        // one.
        DrawWalker inner(m_onImage, resources.isDictionary() ? resources : m_resources, start, m_depth + 1, m_forms);
        try {
            object.parseAsContents(&inner);
        } catch (const std::exception &) {
            // What was read of a damaged form counts.
        }
        // Taken out again after the walk, so a form drawn twice side by side is walked both times,
        // each with its own matrix. Just nesting in itself is stopped.
        m_forms.erase(object.getObjGen());
    }

    const ImageDraw &m_onImage;
    QPDFObjectHandle m_resources;
    int m_depth;
    std::set<QPDFObjGen> &m_forms;
    Matrix m_ctm;
    std::vector<Matrix> m_stack;
    // The operands read since the last operator, cleared after each operator.
    std::vector<QPDFObjectHandle> m_operands;
};

// Each image the page's content draws, with the page's resources given.
void walkImages(QPDFObjectHandle page, QPDFObjectHandle resources, const ImageDraw &onImage)
{
    std::set<QPDFObjGen> forms;
    DrawWalker walker(onImage, resources, Matrix {}, 0, forms);
    try {
        QPDFPageObjectHelper(page).parseContents(&walker);
    } catch (const std::exception &) {
        // A damaged content stream: the images it drew before the damage count.
    }
}

} // namespace

// Works in two passes: the lowest resolution of each image is gathered over all given pages, then
// each image is offered to the rewriter once. Rewriting page by page could reduce a shared image
// too far for a later page that draws it larger. The streams are changed in place.
void qmPdfRewriteImages(const std::vector<QPDFObjectHandle> &pages, const QmPdfImageRewriter &rewriter)
{
    DrawnResolutions images;
    for (QPDFObjectHandle page : pages) {
        // This reads the page's own entry, so inherited resources must have been put on the page
        // beforehand for its images to be found.
        QPDFObjectHandle resources = page.getKey("/Resources");
        // Kept per page, so that the check for undrawn images below asks about this page and not
        // earlier ones.
        DrawnResolutions drawn;
        const ImageDraw note = [&drawn](QPDFObjectHandle image, const Matrix &ctm) {
            qint64 w = 0, h = 0;
            if (!image.isInitialized() || !isImage(image, w, h))
                return;
            // Drawn width and height in points: the lengths of the unit square's sides.
            const double dw = std::hypot(ctm.a, ctm.b), dh = std::hypot(ctm.c, ctm.d);
            // Sides near zero would give a meaningless or infinite resolution. The denser axis
            // counts: 1200 by 600 pixels drawn at 288 by 72 points is 300 one way and 600 the
            // other, noted as 600.
            if (dw > 0.01 && dh > 0.01)
                noteImage(drawn, image, std::max(double(w) * 72.0 / dw, double(h) * 72.0 / dh));
        };
        walkImages(page, resources, note);
        for (const auto &[og, entry] : drawn)
            noteImage(images, entry.first, entry.second);
        // Images of the page's resources that its content never draws: as if they filled the
        // page (they are not seen; this only keeps them from being left at any size).
        QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        if (!xobjects.isDictionary())
            continue;
        QRectF box = QRectF(0, 0, 612, 792);
        QPDFObjectHandle mb = page.getKey("/MediaBox");
        if (mb.isArray() && mb.getArrayNItems() == 4) {
            double v[4];
            bool ok = true;
            for (int i = 0; i < 4; ++i)
                ok = ok && mb.getArrayItem(i).getValueAsNumber(v[i]);
            // The corners may be given in either order, hence the absolute differences. Without a
            // usable MediaBox the 612 by 792 default stays.
            if (ok)
                box = QRectF(0, 0, std::fabs(v[2] - v[0]), std::fabs(v[3] - v[1]));
        }
        for (const std::string &key : xobjects.getKeys()) {
            QPDFObjectHandle image = xobjects.getKey(key);
            qint64 w = 0, h = 0;
            if (!isImage(image, w, h) || drawn.count(image.getObjGen()) || box.width() < 1 || box.height() < 1)
                continue;
            // On a 612 by 792 page, 1700 by 2200 pixels count as 200 dpi. If another page draws
            // the image, the lower of the two values is kept.
            noteImage(images, image, std::max(double(w) / (box.width() / 72.0), double(h) / (box.height() / 72.0)));
        }
    }
    for (auto &[og, entry] : images) {
        QPDFObjectHandle stream = entry.first;
        QPDFObjectHandle dict = stream.getDict();
        QmPdfImageStream image;
        image.name = QByteArray::number(og.getObj());
        image.dictionary.kind = QmPdfValue::Dictionary;
        // The masks are left out of the description given to the rewriter but stay in the stream's
        // own dictionary, so a rewritten image keeps them.
        for (const std::string &k : dict.getKeys())
            if (k != "/SMask" && k != "/Mask")
                image.dictionary.dict.insert(
                    QByteArray::fromStdString(k.substr(1)), qmPdfToValue(dict.getKey(k), 0, false));
        QPDFObjectHandle filter = dict.getKey("/Filter");
        if (filter.isName())
            image.filters << QString::fromStdString(filter.getName().substr(1));
        else if (filter.isArray())
            for (int i = 0; i < std::min(filter.getArrayNItems(), 16); ++i)
                if (filter.getArrayItem(i).isName())
                    image.filters << QString::fromStdString(filter.getArrayItem(i).getName().substr(1));
        // With DCTDecode as the sole filter the stored bytes are themselves a JPEG file, so they
        // are handed over undecoded. JPEG behind a further filter, and JPEG 2000, are left as they
        // are.
        if (image.filters.size() == 1 && image.filters.first() == QLatin1String("DCTDecode")) {
            image.format = QmPdfImageStream::Jpeg;
            std::shared_ptr<Buffer> raw = stream.getRawStreamData();
            image.data
                = QByteArray(reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize()));
            image.dataOk = true;
        } else if (image.filters.contains(QLatin1String("JPXDecode"))
            || image.filters.contains(QLatin1String("DCTDecode"))) {
            continue;
        } else {
            std::string data;
            image.dataOk = qmPdfReadStream(stream, 256 * 1024 * 1024, data, image.dataError);
            if (!image.dataOk)
                continue;
            image.data = QByteArray::fromStdString(data);
        }
        // The stored, still encoded size is the measure, since that is what a replacement has to
        // beat. One of equal size is turned down as well.
        const qint64 oldSize = qint64(stream.getRawStreamData()->getSize());
        std::optional<QmPdfImageReplacement> replacement = rewriter(image, entry.second);
        // Frees the samples before the next image is loaded.
        image.data.clear();
        if (!replacement || replacement->data.isEmpty() || replacement->data.size() >= oldSize)
            continue;
        stream.replaceStreamData(replacement->data.toStdString(),
            QPDFObjectHandle::newName("/" + replacement->filter.toStdString()), QPDFObjectHandle::newNull());
        // The dictionary handle refers to the stream's own dictionary, so these edits land in the
        // document. They must match the new data, or a reader would decode it with the old
        // dimensions.
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(replacement->width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(replacement->height));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(replacement->bitsPerComponent));
        if (!replacement->keepColorSpace) {
            const char *cs = replacement->components == 1 ? "/DeviceGray"
                : replacement->components == 3            ? "/DeviceRGB"
                                                          : "/DeviceCMYK";
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(cs));
        }
        // The old parameters belong to the former filter and would misdescribe the new data.
        dict.removeKey("/DecodeParms");
    }
}

// Gives the longest side, in points, of the images the page draws, inline ones included, and 0
// when it draws none. An image filling a 612 by 792 page gives 792. Inherited resources are looked
// up here, so the page needs no preparation.
double qmPdfLargestImageDraw(QPDFObjectHandle page)
{
    double largest = 0;
    const ImageDraw note = [&largest](QPDFObjectHandle, const Matrix &ctm) {
        const double side = std::max(std::hypot(ctm.a, ctm.b), std::hypot(ctm.c, ctm.d));
        // Products of finite matrices can still overflow. A length that is not finite makes the
        // result infinite, and later drawings cannot lower it.
        largest = std::isfinite(side) ? std::max(largest, side) : std::numeric_limits<double>::infinity();
    };
    walkImages(page, QPDFPageObjectHelper(page).getAttribute("/Resources", false), note);
    return largest;
}
