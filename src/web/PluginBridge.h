#pragma once

// The records plugin: "GET_/all" answers the JSON records of every record that is not deleted, as
// one compact JSON array; "GET_/updates" drains the screen's change set and answers the records of
// those uids (soft-deleted ones included, so the page learns of the deletion). Records without a
// JSON record are left out; the order is the store's.
//
// "GET_/all" is built on the router's thread in a root context of the library's store, so that a
// large library does not hold up the GUI thread; a store error fails it (500). "GET_/updates" reads on the
// GUI thread's main context (unsaved changes included), in slices of uids so that any number of changed
// records is served; when a fetch fails the drained uids go back into the set for the next request and the
// request fails (500).
// "GET_/dashboard" answers what the dashboard page sums and names, in the same form: the live
// documents with only the members it reads (dashboardDocumentMembers()), the live contacts and
// categories with their titles, and this library's device settings records; read like "GET_/all",
// from the index that keeps those columns apart from the recognised text. Its first answer after an
// open writes the documents the list's first read kept (ZEState::dashboardDocuments), when they are
// there, instead of reading them again.
// Without a library all three answer 200 "[]"; after the plugin went, 404 "No data found".

#include "web/QmPlugin.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QmJsonRowCapture;
class QmManagedObjectContext;
class QmObjectStore;

class PluginBridge : public QmPlugin
{
public:
    explicit PluginBridge(VueBaseScreen *context) : QmPlugin(QStringLiteral("PluginBridge"), context) { }
    void setupPlugin() override;

    // The JSON array of the live records of every entity in the store, saved values only (any
    // thread); none when the store cannot be read.
    static std::optional<QByteArray> allRecordsJSON(const std::shared_ptr<QmObjectStore> &store);
    // The answer of "GET_/dashboard" (any thread); none when the store cannot be read. With
    // `documents`, the documents are written as kept instead of read from the store.
    static std::optional<QByteArray> dashboardRecordsJSON(
        const std::shared_ptr<QmObjectStore> &store, QmJsonRowCapture *documents = nullptr);
    // Tests: how many answers of "GET_/dashboard" read the documents from the store.
    static qint64 dashboardDocumentReadsForTesting();
    static const QStringList &dashboardDocumentMembers();
    // The JSON array of the records with these uids, fetched in slices; none when a fetch fails.
    static std::optional<QByteArray> recordsJSON(QmManagedObjectContext *moc, const QStringList &uids);
    // The slice size of recordsJSON (SQLite limits the bound values of one statement).
    static constexpr int kSlice = 500;
    // Tests: fails the fetch of the next drain.
    static void setFetchFaultForTesting(std::function<bool()> fault);
};
