#pragma once

// Set-up the sync tests share: a fresh library folder with a support folder per device, the usual
// save-and-wait step, and a capture of log lines.
#include "SyncHarness.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "foundation/QmLogger.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QDirIterator>
#include <QMutex>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

// A new library in a temporary folder; each device's support folder lies beside it.
struct SyncTestLibrary {
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Library.belvora");
    QUrl url = QUrl::fromLocalFile(path + "/");
    explicit SyncTestLibrary(const std::optional<QString> &password = std::nullopt) { createLibrary(path, password); }
    QString support(const QString &device) const { return tmp.filePath("support-" + device); }
    QString dataFolder(const QString &device) const { return support(device) + "/data"; }
    std::shared_ptr<SimDevice> device(const QString &name) { return SimDevice::make(name, url, support(name)); }
    // The first file of that name anywhere below the device's data folder; empty when there is none.
    QString deviceFile(const QString &device, const QString &name) const
    {
        QDirIterator it(dataFolder(device), {name}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
};

// Saves the device's context and waits until its changes are written.
inline void saveAndWait(SimDevice &d)
{
    ASSERT_TRUE(d.context()->qmSaveAndHandleError());
    d.context()->processPendingChanges();
    ASSERT_TRUE(d.waitForWrites());
}

inline BaseSchema *record(SimDevice &d, const QString &uid) { return BaseSchema::qmGetRecordIncludingDeleted(d.context(), uid); }

// Makes a tag on the device and saves it; answers its uid.
inline QString newTag(SimDevice &d, const QString &title)
{
    const QString uid = BaseSchema::qmCreateRecord(d.context(), "TagSchema", {}, title)->uid();
    saveAndWait(d);
    return uid;
}

inline bool hasRecord(SimDevice &d, const QString &uid) { return record(d, uid) != nullptr; }
