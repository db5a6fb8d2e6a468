/*
 * Encodes bytes with libqrencode and paints the dark modules as black squares on a white image.
 * Empty data, a module size below 1, a negative margin or a failed encoding gives a null image.
 */
#include "platform/qrcode/QmQRCode.h"

#include <qrencode.h>

#include <QPainter>

#include <memory>

QImage qmQRCodeImage(const QByteArray &data, QmQRErrorCorrection level, int moduleSize, int margin)
{
    if (data.isEmpty() || moduleSize < 1 || margin < 0)
        return {};
    QRecLevel rec = QR_ECLEVEL_M;
    switch (level) {
    case QmQRErrorCorrection::low:
        rec = QR_ECLEVEL_L;
        break;
    case QmQRErrorCorrection::medium:
        rec = QR_ECLEVEL_M;
        break;
    case QmQRErrorCorrection::quartile:
        rec = QR_ECLEVEL_Q;
        break;
    case QmQRErrorCorrection::high:
        rec = QR_ECLEVEL_H;
        break;
    }
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0, rec), &QRcode_free);
    if (!code)
        return {};
    const int width = code->width;
    // The quiet zone counts on both sides: 21 modules with margin 4 and module size 4 give (21 +
    // 8) * 4 = 116 pixels.
    const int side = (width + 2 * margin) * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Only the lowest bit of each byte is the module's colour; libqrencode uses the others to
    // describe its role.
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (code->data[y * width + x] & 1)
                painter.drawRect((x + margin) * moduleSize, (y + margin) * moduleSize, moduleSize, moduleSize);
    return image;
}
