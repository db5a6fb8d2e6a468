#include "foundation/ZEBelvoraSettings.h"

#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmPropertyList.h"

#include <QDateTime>
#include <QUrl>

QByteArray qmPropertyListXML(const QVariantMap &dictionary)
{
    bool leftOut = false;
    QByteArray out = qmPropertyListXML(QVariant(dictionary), &leftOut);
    if (leftOut)
        qmLog().warning(QStringLiteral("#settings a value without property-list form was left out"));
    return out;
}

ZEBelvoraSettings::ZEBelvoraSettings(const QVariant &location, QVariantMap defaults)
{
    QString path;
    if (location.typeId() == QMetaType::QString)
        path = location.toString();
    else if (location.typeId() == QMetaType::QUrl || location.typeId() == QMetaType::QByteArray) {
        // A file URL as it is; bookmark data resolves to none here (logged), and the store goes on.
        const QUrl url = qmFileURLNative(location);
        if (url.isLocalFile())
            path = url.toLocalFile();
    }
    open(path, std::move(defaults));
}

ZEBelvoraSettings::ZEBelvoraSettings(const QString &path, QVariantMap defaults)
{
    open(path, std::move(defaults));
}

ZEBelvoraSettings::~ZEBelvoraSettings()
{
    synchronize();
}

void ZEBelvoraSettings::open(const QString &path, QVariantMap defaults)
{
    m_path = path;
    m_data = std::move(defaults);
    if (path.isEmpty()) {
        m_error = QStringLiteral("no file");
        return;
    }
    const QVariant root = qmPropertyListRead(path, &m_error);
    if (root.typeId() == QMetaType::QVariantMap) {
        const QVariantMap stored = root.toMap();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            m_data.insert(it.key(), it.value());
        m_loaded = true;
        m_error.clear();
    } else {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 holds no dictionary").arg(path);
        // A damaged list of an old library: its defaults stand in, and the log says so.
        if (qmIsExistingFile(path))
            qmLog().warning(QStringLiteral("#settings cannot read %1, using the defaults: %2").arg(path, m_error));
    }
}

QVariant ZEBelvoraSettings::value(const QString &key) const
{
    return m_data.value(key);
}

void ZEBelvoraSettings::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_lock);
    const auto it = m_data.constFind(key);
    const bool present = it != m_data.cend();
    if ((!value.isValid() && !present) || (present && value.isValid() && *it == value))
        return;
    if (m_observer)
        m_observer(key, true);
    if (value.isValid())
        m_data.insert(key, value);
    else
        m_data.remove(key);
    if (m_observer)
        m_observer(key, false);
    m_dirty = true;
}

void ZEBelvoraSettings::setValueAndSynchronize(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_lock);
    setValue(key, value);
    synchronize();
}

void ZEBelvoraSettings::flush()
{
    if (!m_path.isEmpty()) {
        try {
            qmWriteFileAtomic(m_path, qmPropertyListXML(m_data));
        } catch (const std::exception &error) {
            qmLog().warning(QStringLiteral("#settings cannot write %1: %2").arg(m_path, QString::fromUtf8(error.what())));
        }
    }
    m_dirty = false;
}

bool ZEBelvoraSettings::synchronize()
{
    std::lock_guard lock(m_lock);
    if (m_dirty)
        flush();
    return true;
}
