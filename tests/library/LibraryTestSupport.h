#pragma once

#include "library/QmUnlockRequest.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryWindowHost.h"

#include <QStringList>

#include <memory>

// A window of a library without widgets: records what the library asks of it.
class FakeWindow : public ZELibraryWindowHost
{
public:
    void showUnlockForm(std::shared_ptr<QmUnlockRequest> r) override
    {
        calls << "unlock";
        // Kept so that the test can answer the request later, at a moment it picks.
        request = std::move(r);
    }
    void showCloudDownload(
        const QUrl &, std::function<void()> complete, std::function<void()> cancel) override
    {
        calls << "download";
        // Neither callback runs by itself; the test calls one to play a finished or a cancelled
        // download.
        onComplete = std::move(complete);
        onCancel = std::move(cancel);
    }
    void finishLoading() override { calls << "finishLoading"; }
    void endEditing() override { calls << "endEditing"; }
    void prepareClose() override { calls << "prepareClose"; }
    int cancelDelayedWork() override
    {
        calls << "cancelDelayedWork";
        return 2;
    }
    void closeWindow() override { calls << "closeWindow"; }

    // One list for all calls, so their order can be checked too.
    QStringList calls;
    std::shared_ptr<QmUnlockRequest> request;
    std::function<void()> onComplete, onCancel;
};

// A library of this device in a temporary support folder.
inline ZEBelvoraLibrary::DeviceOptions testDevice(const QString &support)
{
    ZEBelvoraLibrary::DeviceOptions options;
    // The closing slash marks the URL as a folder: support "/tmp/a" gives "/tmp/a/data/", and
    // names resolved against it land inside data.
    options.dataFolder = QUrl::fromLocalFile(support + QStringLiteral("/data/"));
    return options;
}
