/*
 * Objects opened on the same path share one Store, found through a process-wide table, while
 * registered initial values stay with each object. A setter changes the in-memory map and appends
 * to a pending list under the store's mutex, then a pool task writes the list to the INI file.
 * Reads take the in-memory value and fall back to the registered one. Where both store locks are
 * needed, fileMutex is taken before mutex. The application's own object is never destroyed, so
 * exit hooks flush it in place of a destructor.
 */
#include "foundation/QmDefaults.h"

#include "foundation/QmLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>
#include <utility>

QString QmDefaults::standardFilePath()
{
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Belvora")
                                                                      : QCoreApplication::applicationName();
    // Without an organisation name the application name serves twice: an application "X" gets
    // <config>/X/X.ini.
    const QString org
        = QCoreApplication::organizationName().isEmpty() ? app : QCoreApplication::organizationName();
    // Through QStandardPaths so that the tests' test mode keeps the user's real settings untouched.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + org
        + QLatin1Char('/') + app + QStringLiteral(".ini");
}

struct QmDefaults::Store
{
    explicit Store(QString file)
        : path(std::move(file))
    {
    }

    // Writes what is pending; with `reread`, takes in what other processes wrote as well.
    void flush(bool reread)
    {
        // Taken before the batch is swapped out: otherwise a later flush could write its newer
        // batch first and this one would then overwrite it with older values.
        QMutexLocker file(&fileMutex);
        QList<std::pair<QString, QVariant>> batch;
        {
            QMutexLocker locker(&mutex);
            batch.swap(pending);
            // Cleared together with the swap, so a change made during the slow write below queues
            // a flush of its own.
            queued = false;
        }
        if (batch.isEmpty() && !reread)
            return;
        QSettings settings(path, QSettings::IniFormat);
        for (const auto &[key, value] : batch) {
            if (value.isValid())
                settings.setValue(key, value);
            else
                settings.remove(key);
        }
        // Besides writing, QSettings::sync() loads what other processes stored, which is why
        // readAll() comes after it.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            qmLog().warning(QStringLiteral("#defaults cannot write %1").arg(path));
        if (!reread)
            return;
        QVariantMap fresh = readAll(settings);
        QMutexLocker locker(&mutex);
        // Changes made while the file was being written are not in it yet, so they are replayed
        // over the fresh map. If A=1 was just written and A=2 is pending, the file says 1 and the
        // replay restores 2.
        for (const auto &[key, value] : pending)
            apply(fresh, key, value);
        values = std::move(fresh);
    }

    static QVariantMap readAll(QSettings &settings)
    {
        QVariantMap all;
        for (const QString &key : settings.allKeys())
            all.insert(key, settings.value(key));
        return all;
    }

    static void apply(QVariantMap &map, const QString &key, const QVariant &value)
    {
        if (value.isValid())
            map.insert(key, value);
        else
            map.remove(key);
    }

    const QString path;
    QMutex mutex; // values, pending, queued
    QVariantMap values; // the file's values with this process's changes
    QList<std::pair<QString, QVariant>> pending; // in order; an invalid value removes its key
    bool queued = false;
    QMutex fileMutex; // one writer of the file at a time, in the order of the changes
};

namespace
{

std::shared_ptr<QmDefaults::Store> storeOf(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<QmDefaults::Store>> stores;
    const QString key = QFileInfo(path).absoluteFilePath();
    // Held through the first read of the file as well, so two threads asking for one path cannot
    // end up with two stores.
    QMutexLocker locker(&mutex);
    if (auto store = stores.value(key).lock())
        return store;
    // The table holds weak pointers, so a store dies with its last user; entries left behind are
    // dropped here whenever a new store is made.
    for (auto it = stores.begin(); it != stores.end();)
        it = it->expired() ? stores.erase(it) : std::next(it);
    auto store = std::make_shared<QmDefaults::Store>(path);
    {
        QSettings settings(path, QSettings::IniFormat);
        store->values = QmDefaults::Store::readAll(settings);
    }
    stores.insert(key, store);
    return store;
}

void queueFlush(const std::shared_ptr<QmDefaults::Store> &store)
{
    // The captured pointer keeps the store alive until the task has run, even if every QmDefaults
    // on it is gone by then.
    QThreadPool::globalInstance()->start([store] { store->flush(false); });
}

std::atomic<QmDefaults *> standardDefaults { nullptr };

} // namespace

QmDefaults &QmDefaults::standard()
{
    static QmDefaults *defaults = [] {
        auto *d = new QmDefaults(standardFilePath());
        // Made on whichever thread asks first; it belongs with the application object.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            d->moveToThread(app->thread());
            // The direct connection makes the flush finish before the signal returns, without
            // needing another turn of the event loop. Repeating it from the other hooks costs
            // little: with nothing pending, flush(false) returns before opening the file.
            QObject::connect(app, &QCoreApplication::aboutToQuit, d, [] { flushStandard(); },
                Qt::DirectConnection);
            qAddPostRoutine(&QmDefaults::flushStandard);
        }
        standardDefaults = d;
        std::atexit(&QmDefaults::flushStandard);
        return d;
    }();
    return *defaults;
}

void QmDefaults::flushStandard()
{
    // Reads the pointer instead of calling standard(), so exiting never creates the settings
    // object just to flush it.
    if (QmDefaults *d = standardDefaults.load())
        d->m_store->flush(false);
}

QmDefaults::QmDefaults(const QString &iniFilePath, QObject *parent)
    : QObject(parent)
    , m_store(storeOf(iniFilePath))
{
}

QmDefaults::~QmDefaults()
{
    // Writes on the calling thread, including pending changes made through other objects of the
    // same file.
    m_store->flush(false);
}

QString QmDefaults::filePath() const
{
    return m_store->path;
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
    {
        QMutexLocker locker(&m_store->mutex);
        const auto it = m_store->values.constFind(key);
        if (it != m_store->values.constEnd())
            return *it;
    }
    // The store's lock is already released here; the two mutexes are never held together, so they
    // need no order between them.
    QMutexLocker locker(&m_mutex);
    return m_registered.value(key);
}

bool QmDefaults::contains(const QString &key) const
{
    QMutexLocker locker(&m_store->mutex);
    return m_store->values.contains(key);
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
    // Reached for text such as "2.7", which is no integer: it is read as a double and truncated to
    // 2. Trying the integer first keeps large values exact.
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
    // An INI file gives a list of one entry back as plain text, so "a" becomes a list holding "a".
    // Empty text becomes an empty list rather than a list with one empty entry.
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
    bool queue = false;
    {
        QMutexLocker locker(&m_store->mutex);
        m_store->values.insert(key, value);
        m_store->pending.append({ key, value });
        // Only the change that finds the flag unset starts a task; three quick changes lead to one
        // task that writes all three.
        queue = !std::exchange(m_store->queued, true);
    }
    if (queue)
        queueFlush(m_store);
    // Emitted after unlocking, because a directly connected slot may read this store and the mutex
    // is not recursive. Setting an equal value emits too.
    Q_EMIT valueChanged(key, value);
}

void QmDefaults::remove(const QString &key)
{
    bool queue = false;
    {
        QMutexLocker locker(&m_store->mutex);
        // A key that is not stored causes neither a write nor a signal, even if it has a
        // registered value.
        if (!m_store->values.remove(key))
            return;
        m_store->pending.append({ key, QVariant() });
        queue = !std::exchange(m_store->queued, true);
    }
    if (queue)
        queueFlush(m_store);
    Q_EMIT valueChanged(key, QVariant());
}

QStringList QmDefaults::allKeys() const
{
    QMutexLocker locker(&m_store->mutex);
    return m_store->values.keys();
}

void QmDefaults::sync()
{
    // Blocks the caller for the file access; values taken over from other processes emit no
    // valueChanged.
    m_store->flush(true);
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
        // The static initialiser logs the warning once per process, however often the setting is
        // asked for.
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
    // A registered value counts as valid, so it wins over the fallback.
    return v.isValid() ? v.toBool() : fallback;
}

qint64 QmDefaults::intOr(const QString &key, qint64 fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    // Unlike intValue(), text such as "2.7" is not truncated here but yields the fallback.
    return ok ? n : fallback;
}
