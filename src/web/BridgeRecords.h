#pragma once

// The small JSON records that travel between a web page and the native side: the values of the
// script bridge's commands and events and the answer of "GET_/env". Each record has exactly the
// members below under the same JSON keys; keys a record does not know are ignored when reading.
// A required member must be present with its JSON type (an integer is a JSON number without
// fraction: 1.5 and "1" are no integers); an optional member may be missing or null and is left
// out when written without a value.
//
// Plain values, any thread.

#include "foundation/QmError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The one failure of the bridge's JSON texts (a decoding or encoding problem); the message is for
// the log only.
class BridgError : public QmError
{
public:
    explicit BridgError(const QString &message);
};

// ---- page to native ----------------------------------------------------------------------------

struct BridgeOnReadyInfo {
    qint64 version = 0; // the web application's version number
    QString app; // its name
    static BridgeOnReadyInfo fromJSON(const QVariantMap &map);
    QVariantMap toJSON() const;
};

struct BridgeOnOpenUrlInfo {
    QString url;
    static BridgeOnOpenUrlInfo fromJSON(const QVariantMap &map);
    QVariantMap toJSON() const;
};

struct BridgeOnOpenAssetInfo {
    QString url; // an asset URL of a document's file
    static BridgeOnOpenAssetInfo fromJSON(const QVariantMap &map);
    QVariantMap toJSON() const;
};

struct BridgeOnSelectTreeItemInfo {
    QString id;
    std::optional<QString> type;
    bool alt = false;
    static BridgeOnSelectTreeItemInfo fromJSON(const QVariantMap &map);
    QVariantMap toJSON() const;
};

// ---- native to page ----------------------------------------------------------------------------

struct NativeInfo {
    QString osVersion;
    QString clientId;
    QString deviceId;
    static NativeInfo fromJSON(const QVariantMap &map);
    QVariantMap toJSON() const;
};

struct BridgeEmitDashboardSelectionChangedInfo {
    QStringList items;
    QStringList itemsPrevious;
    std::optional<QString> title;
    static BridgeEmitDashboardSelectionChangedInfo fromJSON(const QVariantMap &map);
    QVariantMap toJSON() const;
};

struct BridgeEmitUpdateHistoryInfo {
    QString id;
    static BridgeEmitUpdateHistoryInfo fromJSON(const QVariantMap &map);
    QVariantMap toJSON() const;
};

struct BridgeEnvResponse {
    QString did;
    QString cid;
    QString currencyCode;
    QString locale;
    QString language;
    QString region;
    QString decimalSeparator;
    QString groupingSeparator;
    qint64 firstDayOfWeek = 1; // 1 Sunday .. 7 Saturday
    bool uses24HourClock = true;
    bool appearanceIsLiquidGlass = false;
    QString appearanceMode; // "dark" or "light"
    QVariantMap systemColors; // colour name -> CSS colour text
    static BridgeEnvResponse fromJSON(const QVariantMap &map);
    QVariantMap toJSON() const;
};

// The record as pretty-printed JSON text (events). Never fails for these records.
template <typename Record> QString encodeJSONText(const Record &record);
// The compact JSON bytes of a record (REST answers).
template <typename Record> QByteArray encodeJSONData(const Record &record);

// Reads a record from a command's value. Throws BridgError "Invalid JSON string" without a text,
// and "Decoding error: <reason>" when the text is no JSON object or does not fit the record.
template <typename Record> Record decodeJSONText(const std::optional<QString> &text);

// ---- implementation ----------------------------------------------------------------------------

QString qmBridgePrettyText(const QVariantMap &map);
QByteArray qmBridgeCompactData(const QVariantMap &map);
QVariantMap qmBridgeParseObject(const std::optional<QString> &text);

template <typename Record> QString encodeJSONText(const Record &record)
{
    return qmBridgePrettyText(record.toJSON());
}

template <typename Record> QByteArray encodeJSONData(const Record &record)
{
    return qmBridgeCompactData(record.toJSON());
}

template <typename Record> Record decodeJSONText(const std::optional<QString> &text)
{
    return Record::fromJSON(qmBridgeParseObject(text));
}
