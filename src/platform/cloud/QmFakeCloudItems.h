#pragma once

#include "platform/cloud/QmCloudItems.h"

#include <QHash>
#include <QStringList>

#include <mutex>

// A cloud provider for tests: paths are made placeholders with setState(); download requests are
// recorded (and may be refused) but change nothing until the test changes the state. Thread-safe.
class QmFakeCloudItems final : public QmCloudItems
{
public:
    std::optional<QmCloudItemState> itemState(const QString &path, QmCloudError *error) const override;
    bool startDownloading(const QString &path, QmCloudError *error) override;

    void setState(const QString &path, QmCloudItemState state);
    void removeItem(const QString &path);
    // Questions about this path fail with the message.
    void setStateError(const QString &path, const QString &message);
    void setRefuseDownloads(bool refuse);
    QStringList downloadRequests() const;

private:
    mutable std::mutex m_lock;
    QHash<QString, QmCloudItemState> m_items;
    QHash<QString, QString> m_errors;
    QStringList m_requests;
    bool m_refuse = false;
};
