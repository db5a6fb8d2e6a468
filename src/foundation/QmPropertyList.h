#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>

// Reads a property list, XML or binary (the format is told by its first bytes). Values become
//   dict -> QVariantMap, array -> QVariantList, string and key -> QString, integer -> qint64,
//   real -> double, boolean -> bool, date -> QDateTime (UTC), data -> QByteArray, uid -> qint64.
// Answers an invalid QVariant for text that is no property list, nesting deeper than 512 levels or
// a dictionary key that is not text or a UTF-16 one with a NUL inside, and then sets *error (when
// given) to a message for the log.
// Any thread.
[[nodiscard]] QVariant qmPropertyListParse(QByteArrayView data, QString *error = nullptr);

// Reads the whole file at path and parses it; a file that cannot be read gives its reason in *error.
[[nodiscard]] QVariant qmPropertyListRead(const QString &path, QString *error = nullptr);

// Writes a value as an XML property list: QVariantMap -> dict (keys sorted), QVariantList and
// QStringList -> array, text -> string, bool -> boolean, integers -> integer, double -> real,
// QDateTime -> date, QByteArray -> data; other values become their text (with leftOut given they
// are left out instead, and *leftOut is set), invalid ones are left out. Empty bytes when the
// value is no map or list. Any thread.
[[nodiscard]] QByteArray qmPropertyListXML(const QVariant &value, bool *leftOut = nullptr);
