#pragma once

// Compression modes: a method, a target resolution and a JPEG quality. A mode is shared by every
// page meta that uses it; two modes are equal when their ids are.

#include "pdf/SmartImage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

enum class SmartPDFSqueezeMethod : std::uint8_t {
    imagesOnly = 0,
    bitmap = 1,
    bitmapGrayscale = 2,
    bitmapBlackAndWhite = 3
};
enum class SmartPDFSqueezePresetModes : std::uint8_t { strong = 0, medium = 1, low = 2 };

QString qmRawText(SmartPDFSqueezeMethod method);
std::optional<SmartPDFSqueezeMethod> qmSqueezeMethodFromRaw(const QString &text);
bool qmIsBitmap(SmartPDFSqueezeMethod method);
SmartPDFSqueezeColors qmColors(SmartPDFSqueezeMethod method);

class SmartPDFSqueezeMode
{
public:
    using Ptr = std::shared_ptr<SmartPDFSqueezeMode>;

    SmartPDFSqueezeMode(QString id, QString title, qint64 dpi, qint64 quality, SmartPDFSqueezeMethod method);

    const QString &id() const { return m_id; }
    const QString &title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    qint64 dpi() const { return m_dpi; }
    void setDpi(qint64 dpi) { m_dpi = dpi; }
    qint64 quality() const { return m_quality; }
    void setQuality(qint64 quality) { m_quality = quality; }
    SmartPDFSqueezeMethod method() const { return m_method; }
    void setMethod(SmartPDFSqueezeMethod method) { m_method = method; }
    SmartPDFSqueezeColors colors() const { return qmColors(m_method); }

    // "id=... title=\"...\" dpi=... quality=... method=..." for log lines.
    QString description() const;
    bool operator==(const SmartPDFSqueezeMode &other) const { return m_id == other.m_id; }

    // Stored form: {"id","title","dpi","quality","method"}; decoding needs all five.
    QJsonObject toJson() const;
    static std::optional<Ptr> fromJson(const QJsonObject &object);
    // A JSON array of modes; nothing when any element fails (the error text in *error).
    static std::optional<QList<Ptr>> listFromJson(const QByteArray &data, QString *error = nullptr);

    // The current list: the three built-in presets, or the list read at start-up.
    static QList<Ptr> presets();
    // Replaces the list from the data under "SqueezeModeDefinitions"; on failure logs
    // "Squeeze mode read error: ..." and keeps the list. Start-up only, before any output.
    static void loadDefinitions(const QByteArray &data);
    // loadDefinitions() of the application default "SqueezeModeDefinitions" (data or JSON text);
    // the start-up set-up calls it once.
    static void loadDefinitionsFromDefaults();
    static void setPresets(QList<Ptr> presets);
    static Ptr mode(const QString &id);

private:
    QString m_id;
    QString m_title;
    qint64 m_dpi;
    qint64 m_quality;
    SmartPDFSqueezeMethod m_method;
};
