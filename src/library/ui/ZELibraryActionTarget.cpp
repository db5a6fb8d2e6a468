#include "library/ui/ZELibraryActionTarget.h"

#include "foundation/AppInfo.h"
#include "foundation/QmDebouncer.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEActionRouter.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/ZELocalization.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

namespace
{
QString helpPage(const QString &anchor)
{
    return foundation::helpURL(anchor);
}
} // namespace

ZELibraryActionTarget *ZELibraryActionTarget::forLibrary(ZEBelvoraLibrary *library)
{
    if (!library)
        return nullptr;
    if (auto *existing = library->findChild<ZELibraryActionTarget *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new ZELibraryActionTarget(library);
}

ZELibraryActionTarget *ZELibraryActionTarget::forLibraryObject(QObject *library)
{
    return forLibrary(qobject_cast<ZEBelvoraLibrary *>(library));
}

ZELibraryActionTarget::ZELibraryActionTarget(ZEBelvoraLibrary *library)
    : QObject(library)
    , m_library(library)
    , m_searchDebouncer(std::make_unique<QmDebouncer>(std::chrono::milliseconds(100)))
{
}

ZELibraryActionTarget::~ZELibraryActionTarget()
{
    m_searchDebouncer->dispose();
}

ZEBelvoraLibrary *ZELibraryActionTarget::library() const
{
    return m_library;
}

bool ZELibraryActionTarget::validateAction(const QByteArray &action) const
{
    // The integrity check reads the database too.
    if (action == "doVerifyLibrary" && !m_library->isReady())
        return false;
    return m_library->validateUserInterfaceItem(QString::fromLatin1(action));
}

void ZELibraryActionTarget::setSearchString(const QString &text)
{
    if (text == m_searchString)
        return;
    m_searchString = text;
    Q_EMIT searchStringChanged(text);
    m_searchDebouncer->call([] { QmNotificationCenter::defaultCenter().post(qm_didChangeSearchString); });
}

void ZELibraryActionTarget::doSync(QObject *)
{
    m_library->doSync();
}
void ZELibraryActionTarget::doSyncFull(QObject *)
{
    m_library->doSyncFull();
}
void ZELibraryActionTarget::doVerifyLibrary(QObject *)
{
    m_library->verifyLibraryIntegrity();
}

void ZELibraryActionTarget::doNewEntry(QObject *)
{
    QmManagedObjectContext *moc = m_library->isReady() ? m_library->moc() : nullptr;
    if (!moc)
        return;
    DocumentSchema *document = DocumentSchema::qmNewDocument(moc);
    if (!document)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    document->setVia(QStringLiteral("menu"));
    document->setValue(QStringLiteral("date"), now);
    document->setValue(QStringLiteral("importGroupDate"), now);
    document->setValue(QStringLiteral("busy"), false);
    moc->qmSaveAndHandleError();
    QmNotificationCenter::defaultCenter().post(
        qm_shouldSelectDocumentByUID, nullptr, { { QStringLiteral("uid"), document->uid() } });
}

void ZELibraryActionTarget::doTrashDeletePermanentlyAll(QObject *)
{
    if (!qmConfirm(qmLocalized(QStringLiteral("trash.alertTitle")),
            qmLocalized(QStringLiteral("trash.alertMessage"))))
        return;
    QmManagedObjectContext *moc = m_library->isReady() ? m_library->moc() : nullptr;
    if (!moc)
        return;
    for (QmManagedObject *object : moc->qmFetch(DocumentSchema::kEntity, qmPredicateArchived())) {
        if (auto *record = dynamic_cast<BaseSchema *>(object))
            record->setQmIsDeleted(true);
    }
    moc->qmSaveAndHandleError();
}

void ZELibraryActionTarget::doSearch(QObject *) { }

void ZELibraryActionTarget::doSearchHelp(QObject *)
{
    QDesktopServices::openUrl(QUrl(helpPage(QStringLiteral("search"))));
}

void ZELibraryActionTarget::doOpenImportHelpPage(QObject *)
{
    QDesktopServices::openUrl(QUrl(helpPage(QStringLiteral("import"))));
}

void ZELibraryActionTarget::doAddSearchTerm(QObject *sender)
{
    if (!sender)
        return;
    QString term = sender->property("searchTerm").toString();
    if (auto *action = qobject_cast<QAction *>(sender); action && term.isEmpty())
        term = action->data().toString();
    if (term.isEmpty())
        return;
    setSearchString(m_searchString.isEmpty() ? term : m_searchString + QLatin1Char(' ') + term);
}

void ZELibraryActionTarget::handleDocumentsCount(QObject *)
{
    QmManagedObjectContext *moc = m_library->moc();
    qint64 count = 0;
    if (moc) {
        moc->processPendingChanges();
        count = moc->qmCount(DocumentSchema::kEntity, qmPredicateActive());
    }
    if (count == m_count) {
        qmLog().debug(QStringLiteral("Document count = unchanged"));
        return;
    }
    m_count = count;
    qmLog().user(QStringLiteral("Document count is now %1").arg(count));
    Q_EMIT countChanged(count);
    QmNotificationCenter::defaultCenter().post(
        qm_didChangeDocumentCount, nullptr, { { QStringLiteral("count"), count } });
}

void ZELibraryActionTarget::printDocument(QObject *sender)
{
    QWidget *window = QApplication::activeWindow();
    if (!window || !ZEActionRouter::sendAction("doPrint", sender, window))
        qmLog().warning(QStringLiteral("#print No responder handled doPrint: — ignoring Cmd-P on document"));
}
