#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Cameras through libgphoto2: the cameras connected now, the images on one, and downloading an
// image. The interface is small so that tests put a fake in its place.
//
// Threads: every call blocks (USB transfers), so callers run them on a worker. The libgphoto2
// implementation serialises its calls; any thread.

struct QmCameraDevice {
    QString model; // "Canon EOS 600D"
    QString port; // "usb:001,012": with the model, the camera's id while it stays connected
    QString id() const { return model + QLatin1Char('@') + port; }
    bool operator==(const QmCameraDevice &) const = default;
};

struct QmCameraFile {
    QString folder; // "/store_00010001/DCIM/100CANON"
    QString name; // "IMG_0001.JPG"
    QString path() const
    {
        return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
    }
    bool operator==(const QmCameraFile &) const = default;
};

class QmCameraBackend
{
public:
    virtual ~QmCameraBackend() = default;
    virtual QList<QmCameraDevice> cameras() = 0;
    // The image files on the camera (every folder, depth first); none when it cannot be reached.
    virtual std::optional<QList<QmCameraFile>> files(const QmCameraDevice &camera) = 0;
    // The file's bytes; none (logged) when the download fails.
    virtual std::optional<QByteArray> download(const QmCameraDevice &camera, const QmCameraFile &file) = 0;

    // libgphoto2, shared by the process.
    static std::shared_ptr<QmCameraBackend> gphoto();
};

// Names of image files a camera holds that the import takes (JPEG, PNG, TIFF, HEIF by name).
bool qmIsCameraImageName(const QString &name);
