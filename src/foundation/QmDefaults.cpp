#include "foundation/QmDefaults.h"

#include "foundation/QmLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

QString QmDefaults::standardFilePath()
{
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Belvora")
                                                                      : QCoreApplication::applicationName();
    const QString org
        = QCoreApplication::organizationName().isEmpty() ? app : QCoreApplication::organizationName();
    // Through QStandardPaths so that the tests' test mode keeps the user's real settings untouched.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + org
        + QLatin1Char('/') + app + QStringLiteral(".ini");
}

QmDefaults &QmDefaults::standard()
{
    static QmDefaults *defaults = [] {
        auto *d = new QmDefaults(standardFilePath());
        // Made on whichever thread asks first; it belongs with the application object.
        if (QCoreApplication *app = QCoreApplication::instance())
            d->moveToThread(app->thread());
        return d;
    }();
    return *defaults;
}

QmDefaults::QmDefaults(const QString &iniFilePath, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

QmDefaults::~QmDefaults()
{
    QMutexLocker locker(&m_mutex);
    m_settings->sync();
}

QString QmDefaults::filePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->fileName();
}

void QmDefaults::registerDefaults(const QVariantMap &values)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = values.begin(); it != values.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariantMap QmDefaults::registeredDefaults() const
{
    QMutexLocker locker(&m_mutex);
    return m_registered;
}

QVariant QmDefaults::value(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    const QVariant stored = m_settings->value(key);
    if (stored.isValid())
        return stored;
    return m_registered.value(key);
}

bool QmDefaults::contains(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->contains(key);
}

bool QmDefaults::boolValue(const QString &key) const
{
    // INI files give texts back ("true", "1"); QVariant's conversion reads both.
    return value(key).toBool();
}

qint64 QmDefaults::intValue(const QString &key) const
{
    bool ok = false;
    const QVariant v = value(key);
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return n;
    const double d = v.toDouble(&ok);
    return ok ? qint64(d) : 0;
}

double QmDefaults::doubleValue(const QString &key) const
{
    return value(key).toDouble();
}

QString QmDefaults::stringValue(const QString &key) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : QString();
}

QStringList QmDefaults::stringListValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString().isEmpty() ? QStringList() : QStringList { v.toString() };
    return v.toStringList();
}

void QmDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_settings->setValue(key, value);
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError)
            qmLog().warning(QStringLiteral("#defaults cannot write %1").arg(m_settings->fileName()));
    }
    Q_EMIT valueChanged(key, value);
}

void QmDefaults::remove(const QString &key)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_settings->contains(key))
            return;
        m_settings->remove(key);
        m_settings->sync();
    }
    Q_EMIT valueChanged(key, QVariant());
}

QStringList QmDefaults::allKeys() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->allKeys();
}

void QmDefaults::sync()
{
    QMutexLocker locker(&m_mutex);
    m_settings->sync();
}

QString QmDefaults::visionLanguage() const
{
    const QString language = stringValue(QmDefaultsKey::VisionLanguage);
    return language.isEmpty() ? QStringLiteral("en-US") : language;
}

bool QmDefaults::webappUseLocalhost() const
{
    if (!boolValue(QmDefaultsKey::WebappUseLocalhost))
        return false;
    if (!qmDebugMode()) {
        static const bool warned = [] {
            qmLog().warning(QStringLiteral("#web WebappUseLocalhost is set but ignored outside debug mode"));
            return true;
        }();
        (void)warned;
        return false;
    }
    return true;
}

bool QmDefaults::boolOr(const QString &key, bool fallback) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : fallback;
}

qint64 QmDefaults::intOr(const QString &key, qint64 fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok ? n : fallback;
}
