#pragma once

#include <QByteArray>
#include <QImage>

// QR codes over libqrencode. The data is encoded as 8-bit bytes (UTF-8 text stays as it is), at
// the smallest version that holds it. Any thread.
enum class QmQRErrorCorrection { low, medium, quartile, high };

// The code as a black-on-white image: `moduleSize` pixels per module and a quiet zone of `margin`
// modules on every side. A null image when the data does not fit a QR code (or is empty).
QImage qmQRCodeImage(const QByteArray &data, QmQRErrorCorrection level = QmQRErrorCorrection::medium,
    int moduleSize = 4, int margin = 4);
