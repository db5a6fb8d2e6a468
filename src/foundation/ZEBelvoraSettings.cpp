#include "foundation/ZEBelvoraSettings.h"

#include "foundation/QmPropertyList.h"

ZEBelvoraSettings::ZEBelvoraSettings(const QString &path, QVariantMap defaults) : m_defaults(std::move(defaults))
{
    const QVariant root = qmPropertyListRead(path, &m_error);
    if (root.typeId() == QMetaType::QVariantMap) {
        m_values = root.toMap();
        m_loaded = true;
        m_error.clear();
    } else if (m_error.isEmpty()) {
        m_error = QStringLiteral("%1 holds no dictionary").arg(path);
    }
}

QVariant ZEBelvoraSettings::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    return it != m_values.cend() ? *it : m_defaults.value(key);
}
