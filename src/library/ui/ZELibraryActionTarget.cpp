#include "library/ui/ZELibraryActionTarget.h"

#include "foundation/AppInfo.h"
#include "foundation/QmDebouncer.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/PasteboardHelper.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "library/ZELibraryWindowHost.h"
#include "library/ui/ZEActionRouter.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/ZELocalization.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace
{
QString helpPage(const QString &anchor)
{
    return foundation::helpURL(anchor);
}

// Qt's own dialog opens a chosen folder instead of answering it. Here a folder chosen alone still
// opens (the way to go into it), but folders chosen among other items are answered with them. The
// desktop's dialog answers files alone; Import Folder... takes one folder there.
class ImportDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;
    void accept() override
    {
        const QStringList files = selectedFiles();
        const bool several = files.size() > 1
            && std::all_of(files.begin(), files.end(), [](const QString &file) { return QFileInfo::exists(file); });
        if (several && findChild<QListView *>(QStringLiteral("listView")))
            QDialog::accept();
        else
            QFileDialog::accept();
    }
};

ZELibraryActionTarget::ImportChooser &importChooser()
{
    static ZELibraryActionTarget::ImportChooser chooser;
    return chooser;
}

QWidget *windowOf(QObject *sender)
{
    if (auto *action = qobject_cast<QAction *>(sender)) {
        for (QObject *object : action->associatedObjects())
            if (auto *widget = qobject_cast<QWidget *>(object); widget && widget->window()->isVisible())
                if (!qobject_cast<QMenu *>(widget->window()))
                    return widget->window();
        if (auto *parent = qobject_cast<QWidget *>(action->parent()))
            return parent->window();
    }
    if (auto *widget = qobject_cast<QWidget *>(sender))
        return widget->window();
    return QApplication::activeWindow();
}

// The window that shows this library: its chain holds the list that prints.
QWidget *libraryWindow(const ZEBelvoraLibrary &library)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<ZEBelvoraWindow *>(top))
            if (auto *controller = qobject_cast<ZEBelvoraWindowController *>(window->windowController());
                controller && controller->libraryDocument().get() == &library)
                return window;
    return QApplication::activeWindow();
}
} // namespace

void ZELibraryActionTarget::setImportChooser(ImportChooser chooser)
{
    importChooser() = std::move(chooser);
}

QList<QUrl> ZELibraryActionTarget::chooseImportUrls(QWidget *window)
{
    if (importChooser())
        return importChooser()(window);
    ImportDialog dialog(window, qmLocalized(QStringLiteral("library.import.title")), QDir::homePath());
    dialog.setObjectName(QStringLiteral("importDialog"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, qmLocalized(QStringLiteral("library.import.accept")));
    dialog.setNameFilters({ qmLocalized(QStringLiteral("library.import.documents"))
            + QStringLiteral(" (*.pdf *.PDF *.png *.jpg *.jpeg *.heic *.tif *.tiff *.gif *.bmp *.webp *.html *.htm "
                             "*.xml *.eml *.emlx *.json)"),
        qmLocalized(QStringLiteral("library.import.allFiles")) + QStringLiteral(" (*)") });
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedUrls();
}

QList<QUrl> ZELibraryActionTarget::chooseImportFolder(QWidget *window)
{
    if (importChooser())
        return importChooser()(window);
    const QUrl folder = QFileDialog::getExistingDirectoryUrl(
        window, qmLocalized(QStringLiteral("library.import.folderTitle")), QUrl::fromLocalFile(QDir::homePath()));
    return folder.isEmpty() ? QList<QUrl>() : QList<QUrl> { folder };
}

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
    // Empty Trash has something to remove only while the trash holds a document.
    if (action == "doTrashDeletePermanentlyAll") {
        QmManagedObjectContext *moc = m_library->isReady() ? m_library->moc() : nullptr;
        return moc && m_library->validateUserInterfaceItem(QString::fromLatin1(action))
            && moc->qmCount(DocumentSchema::kEntity, qmPredicateArchived()) > 0;
    }
    if (action == "doImport" || action == "doImportFolder")
        return m_library->isReady() && m_library->importModule() && m_library->importModule()->canImportUrls();
    if (action == "paste") {
        const std::shared_ptr<PasteboardHelper> reader = PasteboardHelper::shared();
        return m_library->isReady() && reader
            && reader->containsSupportedType(QApplication::clipboard()->mimeData());
    }
    // Print has something to print only where a screen of the window takes it.
    if (action == "printDocument") {
        QWidget *window = libraryWindow(*m_library);
        return m_library->isReady() && window && ZEActionRouter::validateAction("doPrint", window);
    }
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
    const QString uid = DocumentSchema::qmInsertUndoably(moc, [moc]() -> QStringList {
        DocumentSchema *document = DocumentSchema::qmNewMenuDocument(moc);
        return document ? QStringList { document->uid() } : QStringList {};
    }).value(0);
    if (uid.isEmpty())
        return;
    moc->qmSaveAndHandleError();
    QmNotificationCenter::defaultCenter().post(
        qm_shouldSelectDocumentByUID, nullptr, { { QStringLiteral("uid"), uid } });
}

void ZELibraryActionTarget::doImport(QObject *sender)
{
    importChosen(sender, false);
}

void ZELibraryActionTarget::doImportFolder(QObject *sender)
{
    importChosen(sender, true);
}

void ZELibraryActionTarget::importChosen(QObject *sender, bool folder)
{
    QWidget *window = windowOf(sender);
    for (const auto &host : m_library->windowControllers())
        if (host)
            host->endEditing();
    // The library may close while the dialog is open: it is asked again afterwards.
    const QPointer<ZEBelvoraLibrary> library(m_library);
    const QList<QUrl> urls = folder ? chooseImportFolder(window) : chooseImportUrls(window);
    if (urls.isEmpty() || !library || !library->isReady())
        return;
    ZEImportModule *imports = library->importModule();
    if (!imports || !imports->canImportUrls())
        return;
    qmLog().info(QStringLiteral("#import chosen in the file dialog: %1 item(s)").arg(urls.size()));
    imports->importUrls(urls);
}

void ZELibraryActionTarget::paste(QObject *)
{
    const std::shared_ptr<PasteboardHelper> reader = PasteboardHelper::shared();
    if (reader && m_library->isReady())
        (void)reader->read(QApplication::clipboard()->mimeData(), m_library, QString());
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
    QWidget *window = libraryWindow(*m_library);
    if (!window || !ZEActionRouter::sendAction("doPrint", sender, window))
        qmLog().warning(QStringLiteral("#print No responder handled doPrint: — ignoring Cmd-P on document"));
}
