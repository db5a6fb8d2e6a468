#pragma once

#include <QString>

#include <memory>

// The application's count on its launcher icon (the Dock badge's place): the
// com.canonical.Unity.LauncherEntry "Update" signal, which docks and panels that show counts
// listen for, naming application://app.belvora.Belvora.desktop. A count of 0 hides the badge.
// Without a session bus nothing happens. GUI thread.
class QmLauncherEntry
{
public:
    // busAddress: a private bus (tests); empty: the session bus.
    explicit QmLauncherEntry(const QString &busAddress = {});
    ~QmLauncherEntry();

    // Sends {"count": n, "count-visible": n >= 1}; answers whether the signal was sent.
    bool setCount(qint64 count);

    static inline const QString kAppUri = QStringLiteral("application://app.belvora.Belvora.desktop");

private:
    struct Bus;
    std::unique_ptr<Bus> m_bus;
};
