#pragma once

#include "app/shell/ZEAppImportTarget.h"

#include <memory>

class ZEBelvoraLibrary;
class ZEImport;
class ZEImportSession;
class QmOperation;

// The open routes' import target over a library's import module. Hand-off copies named in a
// session's trashAfterImport go to the Trash once everything queued before them has finished, and
// only when the session met no error (a failed import keeps its file). GUI thread.
class QmAppImportTarget : public ZEAppImportTarget
{
public:
    explicit QmAppImportTarget(std::shared_ptr<ZEBelvoraLibrary> library);
    // The target of a library with the import pipeline's module; null otherwise.
    static std::unique_ptr<QmAppImportTarget> forLibrary(const std::shared_ptr<ZEBelvoraLibrary> &library);

    void addImport(const QList<QUrl> &urls, const ZEAppImportSession &session) override;
    void addImport(const QUrl &url, const ZEAppImportSession &session, const QString &sourceURLString,
        const std::optional<QString> &suggestedTitle) override;
    // The items in one session, finished by its completion (which shows the failures).
    void addImport(const QList<ZEAppImportItem> &items, const ZEAppImportSession &session) override;
    void addImportWithData(const QByteArray &data, const QString &type, const ZEAppImportSession &session) override;
    void importFromGrandTotal(const QVariantList &records) override;

private:
    ZEImport *module() const;
    std::shared_ptr<QmOperation> queueItem(
        ZEImport &import, const ZEAppImportItem &item, std::shared_ptr<ZEImportSession> session);
    std::weak_ptr<ZEBelvoraLibrary> m_library;
};
