#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Writes a value as an XML property list (version 1.0): map -> dict (keys sorted), list -> array,
// text -> string, bool -> true/false, integers -> integer, double and Decimal -> real (a Decimal by
// its exact digits), date-time -> date (UTC), bytes -> data. A value a property list cannot hold
// (JSON null, none, any other type) fails the whole write with a reason. Any thread.
[[nodiscard]] std::optional<QByteArray> qmPropertyListXML(const QVariant &value, QString *error = nullptr);
