#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// A settings property list of a version-1 library ("Settings.plist", binary or XML) over default
// values: a key answers the list's value, else the default's, else nothing. Values are those of
// qmPropertyListParse (text, qint64, double, bool, QDateTime, QByteArray, lists, maps). Read once
// at construction; a plain value afterwards (any thread).
class ZEBelvoraSettings
{
public:
    ZEBelvoraSettings(const QString &path, QVariantMap defaults = {});
    // Whether the file was read and holds a dictionary; when not, every key answers its default.
    bool isLoaded() const { return m_loaded; }
    // Why the file could not be read (for the log); empty when loaded.
    const QString &error() const { return m_error; }
    QVariant value(const QString &key) const;
    QVariant operator[](const QString &key) const { return value(key); }

private:
    QVariantMap m_values;
    QVariantMap m_defaults;
    bool m_loaded = false;
    QString m_error;
};
