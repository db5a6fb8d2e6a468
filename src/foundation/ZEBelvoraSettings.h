#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <mutex>

// The settings store of a version-1 library ("Settings.plist", binary or XML): one dictionary of
// values over default values. Values are those of qmPropertyListParse (text, qint64, double,
// bool, QDateTime, QByteArray, lists, maps).
//
// Opening: the location is a file URL (QUrl), bookmark data (QByteArray: macOS bookmarks cannot
// be resolved here, so qmFileURLNative logs and there is no file) or a path (QString); anything
// else gives no file. The data starts as the defaults; a readable dictionary in the file is laid
// over them, a stored value replacing the default of its key. A missing, unreadable or damaged
// file leaves the defaults (error() says why, for the log); nothing is thrown.
//
// Writing (the migration only reads, but the store is complete): setValue() compares with the
// current value: an equal value changes nothing and tells nobody; otherwise the observer hears
// of the coming change, the value is stored (an invalid value removes the key, also over a
// default), the observer hears of the finished change, and the store is dirty. flush() writes the
// whole dictionary as an XML property list, replacing the file atomically, and clears dirty (a
// store without a file writes nothing; a failed write is logged). synchronize() flushes when dirty.
// Destruction synchronizes.
//
// Threads: setValue(), synchronize() and the observer calls hold the store's re-entrant lock, so
// writes and saves from several threads are serialised and observers run on the writing thread
// inside it; reads take no lock (as a plain value, read it from one thread or after writes end).
class ZEBelvoraSettings
{
public:
    // `before` true: the key is about to change; false: it has changed.
    using Observer = std::function<void(const QString &key, bool before)>;

    explicit ZEBelvoraSettings(const QVariant &location = {}, QVariantMap defaults = {});
    ZEBelvoraSettings(const QString &path, QVariantMap defaults);
    ~ZEBelvoraSettings();
    ZEBelvoraSettings(const ZEBelvoraSettings &) = delete;
    ZEBelvoraSettings &operator=(const ZEBelvoraSettings &) = delete;

    // The file, empty without one.
    const QString &path() const { return m_path; }
    // Whether the file was read and holds a dictionary; when not, every key answers its default.
    bool isLoaded() const { return m_loaded; }
    // Why the file could not be read (for the log); empty when loaded.
    const QString &error() const { return m_error; }
    QVariant value(const QString &key) const;
    QVariant operator[](const QString &key) const { return value(key); }

    void setValue(const QString &key, const QVariant &value);
    // The keyed write followed by synchronize(), so a change reaches the file at once.
    void setValueAndSynchronize(const QString &key, const QVariant &value);
    bool isDirty() const { return m_dirty; }
    void flush();
    bool synchronize();
    const QVariantMap &data() const { return m_data; }
    void setData(QVariantMap data) { m_data = std::move(data); }
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    void open(const QString &path, QVariantMap defaults);

    QString m_path;
    QVariantMap m_data;
    bool m_loaded = false;
    bool m_dirty = false;
    QString m_error;
    Observer m_observer;
    std::recursive_mutex m_lock;
};

// A dictionary as an XML property list (the values above; integers, texts, data, dates, lists and
// maps nested). Empty for a value that has no property-list form (logged).
QByteArray qmPropertyListXML(const QVariantMap &dictionary);
