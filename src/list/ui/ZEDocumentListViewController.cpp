#include "list/ui/ZEDocumentListViewController.h"

#include "assets/DocumentAssets.h"
#include "export/ZEExport.h"
#include "export/ui/ExportDialogController.h"
#include "export/ui/ZEExportUi.h"
#include "export/ui/ZEReport.h"
#include "foundation/QmInterop.h"
#include "foundation/QmURL.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEActionRouter.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZELibraryActionTarget.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ZEDocumentListController.h"
#include "list/ZEListOpen.h"
#include "list/ui/DocumentListDestinationManager.h"
#include "list/ui/ZEDocumentCellDelegate.h"
#include "list/ui/ZEFilterViewController.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "uikit/QmView.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZETableView.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QListView>
#include <QShowEvent>
#include <QSplitter>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace {

ZEDocumentListViewController::CopyHandler &copyHandler()
{
    static ZEDocumentListViewController::CopyHandler handler;
    return handler;
}

// The sort key of each column of the table; columns without one do not sort.
QString sortKeyOfColumn(int column)
{
    switch (column) {
    case ZEDocumentArrayController::DateColumn: return QStringLiteral("date");
    case ZEDocumentArrayController::TitleColumn: return QStringLiteral("title");
    case ZEDocumentArrayController::ContactColumn: return QStringLiteral("qmContact.title");
    case ZEDocumentArrayController::CategoryColumn: return QStringLiteral("qmCategory.title");
    case ZEDocumentArrayController::GrossColumn: return QStringLiteral("gross");
    case ZEDocumentArrayController::CurrencyColumn: return QStringLiteral("currencyCode");
    case ZEDocumentArrayController::PaymentDateColumn: return QStringLiteral("paymentDate");
    case ZEDocumentArrayController::UpdatedColumn: return QStringLiteral("dateUpdated");
    default: return {};
    }
}

} // namespace

ZEDocumentListViewController::ZEDocumentListViewController(
    const std::shared_ptr<ZEBelvoraLibrary> &library, QWidget *parent)
    : ZEDocumentListViewController(library ? library->moc() : nullptr, library, parent)
{
}

ZEDocumentListViewController::ZEDocumentListViewController(
    QmManagedObjectContext *moc, const std::shared_ptr<ZEBelvoraLibrary> &library, QWidget *parent)
    : QWidget(parent)
    , m_library(library)
{
    setObjectName(QStringLiteral("documentList"));
    m_list = new ZEDocumentListController(moc, library, this);
    if (library) {
        ZELibraryActionTarget *target = ZELibraryActionTarget::forLibrary(library.get());
        QPointer<ZELibraryActionTarget> guard(target);
        m_list->setSearchStringAccess([guard] { return guard ? guard->searchString() : QString(); },
            [guard](const QString &text) {
                if (guard)
                    guard->setSearchString(text);
            });
    }
    m_list->restoreSortSettings();

    m_table = new ZETableView(this);
    m_table->setObjectName(QStringLiteral("documentTable"));
    m_table->setTabularColumns({ ZEDocumentArrayController::GrossColumn });
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setDragEnabled(true);
    m_table->setDragDropMode(QAbstractItemView::DragOnly);
    m_table->verticalHeader()->hide();
    // Rows of one height: the view need not measure 100,000 rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->setWordWrap(false);
    m_table->setModel(arrayController());
    m_table->setMenuDelegate(this);
    QItemSelectionModel *old = m_table->selectionModel();
    m_table->setSelectionModel(arrayController()->selectionModel());
    if (old != arrayController()->selectionModel())
        old->deleteLater();
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(ZEDocumentArrayController::TitleColumn, QHeaderView::Stretch);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    connect(header, &QHeaderView::sectionClicked, this, &ZEDocumentListViewController::headerClicked);
    connect(m_list, &ZEDocumentListController::scrollToUid, this, &ZEDocumentListViewController::scrollTo);
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        const QList<DocumentSchema *> docs = arrayController()->records({ arrayController()->uidAt(index.row()) });
        if (!docs.isEmpty())
            open(docs.first(), false, false);
    });

    m_cellDelegate = new ZEDocumentCellDelegate(this);
    m_cellDelegate->nodeUid = [this] { return m_list->representedObject() ? m_list->representedObject()->uid() : QString(); };
    m_cellDelegate->showPayment = [this] {
        QmManagedObjectContext *moc = m_list->moc();
        SettingsSchema *settings = moc ? SettingsSchema::qmSingleton(moc) : nullptr;
        return settings && settings->value(QStringLiteral("sShowPayment")).toBool();
    };
    m_cards = new QListView(this);
    m_cards->setObjectName(QStringLiteral("documentCards"));
    m_cards->setModel(arrayController());
    m_cards->setModelColumn(ZEDocumentArrayController::ContactColumn);
    m_cards->setSelectionModel(arrayController()->selectionModel());
    m_cards->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_cards->setItemDelegate(m_cellDelegate);
    m_cards->setUniformItemSizes(true);
    m_cards->setDragEnabled(true);
    m_cards->setDragDropMode(QAbstractItemView::DragOnly);
    m_cards->setContextMenuPolicy(Qt::CustomContextMenu);
    m_cards->hide();
    connect(m_cards, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const std::optional<QMenu *> menu = menuForView(m_cards, pos);
        if (!menu || !*menu)
            return;
        updateMenuVisibility(*menu);
        (*menu)->popup(m_cards->viewport()->mapToGlobal(pos));
    });
    connect(m_cards, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        const QList<DocumentSchema *> docs = arrayController()->records({ arrayController()->uidAt(index.row()) });
        if (!docs.isEmpty())
            open(docs.first(), false, false);
    });
    // The marks follow changed records without a fetch.
    QmNotificationCenter::defaultCenter().addObserver(qm_shouldUpdateTableCell, m_cards, [this](const QmNotification &) {
        if (m_cards->isVisible())
            m_cards->viewport()->update();
    });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, &ZEDocumentListViewController::headerMenu);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("listSplitter"));
    auto *listSide = new QWidget(splitter);
    auto *listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_filterBar = new ZEFilterViewController(listSide);
    m_filterBar->setChangeHandler([this](const std::optional<QmPredicate> &p) { m_list->setFilterBarPredicate(p); });
    listLayout->addWidget(m_filterBar);
    m_table->setParent(listSide);
    m_cards->setParent(listSide);
    listLayout->addWidget(m_table);
    listLayout->addWidget(m_cards);
    splitter->addWidget(listSide);
    m_destination = new QmView(splitter);
    m_destination->setObjectName(QStringLiteral("destinationView"));
    splitter->addWidget(m_destination);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    // Without the detail view and the dashboard there is nothing to show beside the list.
    m_destination->setVisible(DocumentListDestinationManager::hasScreens());
    layout->addWidget(splitter);
    connect(arrayController(), &ZEDocumentArrayController::selectionDidUpdate, this, [this] {
        if (m_manager)
            m_manager->showSelectedViewController();
    });

    m_list->refreshList();
    for (int c = 0; c < ZEDocumentArrayController::ColumnCount; ++c)
        if (sortKeyOfColumn(c) == m_list->sortByField())
            header->setSortIndicator(c, m_list->sortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

ZEDocumentListViewController::~ZEDocumentListViewController()
{
    performDeinit();
}

ZEDocumentArrayController *ZEDocumentListViewController::arrayController() const
{
    return m_list->arrayController();
}

void ZEDocumentListViewController::setRepresentedObject(const ZETreeObjectPtr &node, Qt::KeyboardModifiers modifiers)
{
    // The bar starts over for every node; its empty choice goes into the node's first fetch.
    bool paymentDateSignificant = false;
    QmManagedObjectContext *moc = m_list->moc();
    if (moc)
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(moc))
            paymentDateSignificant = settings->value(QStringLiteral("sPaymentDateSignificant")).toBool();
    m_filterBar->setRepresentedObject(node, moc, paymentDateSignificant);
    m_list->setFilterBarPredicateQuietly(m_filterBar->predicate());
    m_list->setRepresentedObject(node, modifiers);
}

QList<DocumentSchema *> ZEDocumentListViewController::selectedDocs() const
{
    return m_list->selectedDocs();
}

void ZEDocumentListViewController::setCopyHandler(CopyHandler handler)
{
    copyHandler() = std::move(handler);
}

void ZEDocumentListViewController::performDeinit()
{
    if (m_deinit)
        return;
    m_deinit = true;
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()))
        window->removeSupplementalTarget(this);
    if (m_manager) {
        m_manager->tearDown();
        delete m_manager;
        m_manager = nullptr;
    }
    m_list->invalidate();
}

void ZEDocumentListViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()); window && !m_deinit)
        window->addSupplementalTarget(this);
    if (!event->spontaneous())
        setupDestination();
}

void ZEDocumentListViewController::setupDestination()
{
    if (m_deinit || m_manager || !DocumentListDestinationManager::hasScreens())
        return;
    auto library = m_library.lock();
    if (!library) {
        qmLog().warning(QStringLiteral("Cannot setup view controllers without library"));
        return;
    }
    m_manager = new DocumentListDestinationManager(m_destination, library, arrayController(), this);
    m_manager->setupManager();
}

void ZEDocumentListViewController::hideEvent(QHideEvent *event)
{
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()))
        window->removeSupplementalTarget(this);
    // A minimised window keeps its panes; a list taken off the screen lets go of them.
    if (!event->spontaneous() && m_manager) {
        m_manager->tearDown();
        m_manager->deleteLater();
        m_manager = nullptr;
    }
    QWidget::hideEvent(event);
}

void ZEDocumentListViewController::headerClicked(int column)
{
    const QString key = sortKeyOfColumn(column);
    if (key.isEmpty())
        return;
    ZEDocumentArrayController *array = arrayController();
    if (m_tableForm) {
        // The table's columns carry their own sort, apart from the card form's.
        array->setSort(key, key == array->sortKey() ? !array->sortAscending() : array->sortAscending());
        saveSortConfiguration();
    } else if (key == m_list->sortByField()) {
        m_list->setSortAscending(!m_list->sortAscending());
    } else {
        m_list->setSortByField(key);
    }
    m_table->horizontalHeader()->setSortIndicator(
        column, array->sortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    scrollTo(arrayController()->selectedUids().value(0));
}

void ZEDocumentListViewController::scrollTo(const QString &uid)
{
    const int row = arrayController()->rowOfUid(uid);
    if (row < 0)
        return;
    if (m_tableForm)
        m_table->scrollTo(arrayController()->index(row, 0));
    else
        m_cards->scrollTo(arrayController()->index(row, ZEDocumentArrayController::ContactColumn));
}

const QStringList &ZEDocumentListViewController::columnIdentifiers()
{
    static const QStringList ids = { QStringLiteral("date"), QStringLiteral("title"), QStringLiteral("contact"),
        QStringLiteral("category"), QStringLiteral("gross"), QStringLiteral("currency"),
        QStringLiteral("paymentDate"), QStringLiteral("dateUpdated") };
    return ids;
}

namespace
{
const QString kColumnConfigKey = QStringLiteral("ZEDocumentTableView.columnConfig");
const QString kSortConfigKey = QStringLiteral("ZEDocumentTableView.sortConfig");
} // namespace

void ZEDocumentListViewController::setTableForm(bool table)
{
    m_tableForm = table;
    m_table->setVisible(table);
    m_cards->setVisible(!table);
    if (!m_defaults)
        m_defaults = &QmDefaults::standard();
    if (table) {
        restoreColumnConfiguration();
        restoreSortConfiguration();
        if (!m_layoutObserved) {
            // Observed only now: restoring never writes the layout back.
            m_layoutObserved = true;
            QHeaderView *header = m_table->horizontalHeader();
            connect(header, &QHeaderView::sectionResized, this, [this] {
                if (m_tableForm && !m_restoringLayout)
                    saveColumnConfiguration();
            });
            connect(header, &QHeaderView::sectionMoved, this, [this] {
                if (m_tableForm && !m_restoringLayout)
                    saveColumnConfiguration();
            });
        }
    } else {
        m_list->restoreSortSettings();
    }
    QHeaderView *header = m_table->horizontalHeader();
    for (int c = 0; c < ZEDocumentArrayController::ColumnCount; ++c)
        if (sortKeyOfColumn(c) == arrayController()->sortKey())
            header->setSortIndicator(c, arrayController()->sortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void ZEDocumentListViewController::saveColumnConfiguration()
{
    if (!m_defaults)
        return;
    QHeaderView *header = m_table->horizontalHeader();
    QVariantList config;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || logical >= columnIdentifiers().size())
            continue;
        config.append(QVariantMap { { QStringLiteral("id"), columnIdentifiers().at(logical) },
            { QStringLiteral("width"), double(header->sectionSize(logical)) },
            { QStringLiteral("hidden"), header->isSectionHidden(logical) } });
    }
    m_defaults->setValue(kColumnConfigKey, config);
    qmLog().debug(QStringLiteral("Saved column configuration: %1 columns").arg(config.size()));
}

void ZEDocumentListViewController::restoreColumnConfiguration()
{
    if (!m_defaults)
        return;
    const QVariant stored = m_defaults->value(kColumnConfigKey);
    const QVariantList config = stored.toList();
    bool dictionaries = stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList;
    for (const QVariant &entry : config)
        dictionaries = dictionaries && entry.typeId() == QMetaType::QVariantMap;
    if (!dictionaries || config.isEmpty()) {
        qmLog().debug(QStringLiteral("No saved column configuration found"));
        return;
    }
    QHeaderView *header = m_table->horizontalHeader();
    m_restoringLayout = true;
    // Every entry counts for the positions, also one that is skipped.
    for (int p = 0; p < config.size(); ++p) {
        const QVariantMap entry = config.at(p).toMap();
        const QVariant id = entry.value(QStringLiteral("id"));
        if (entry.isEmpty() || id.typeId() != QMetaType::QString)
            continue;
        const int logical = columnIdentifiers().indexOf(id.toString());
        if (logical < 0)
            continue;
        const QVariant width = entry.value(QStringLiteral("width"));
        if ((width.typeId() == QMetaType::Double || width.typeId() == QMetaType::LongLong
                || width.typeId() == QMetaType::Int)
            && width.toDouble() > 0)
            header->resizeSection(logical, int(width.toDouble()));
        const QVariant hidden = entry.value(QStringLiteral("hidden"));
        if (hidden.typeId() == QMetaType::Bool)
            header->setSectionHidden(logical, hidden.toBool());
        const int c = header->visualIndex(logical);
        if (p != c && p < header->count())
            header->moveSection(c, p);
    }
    m_restoringLayout = false;
    qmLog().debug(QStringLiteral("Restored column configuration: %1 columns").arg(config.size()));
}

void ZEDocumentListViewController::saveSortConfiguration()
{
    if (!m_defaults)
        return;
    const QVariantList config { QVariantMap { { QStringLiteral("key"), arrayController()->sortKey() },
        { QStringLiteral("ascending"), arrayController()->sortAscending() } } };
    m_defaults->setValue(kSortConfigKey, config);
    qmLog().debug(QStringLiteral("Saved sort configuration: %1 %2")
                      .arg(arrayController()->sortKey(), arrayController()->sortAscending() ? "ascending" : "descending"));
}

void ZEDocumentListViewController::restoreSortConfiguration()
{
    if (!m_defaults)
        return;
    const QVariant stored = m_defaults->value(kSortConfigKey);
    if (stored.typeId() != QMetaType::QVariantList) {
        qmLog().debug(QStringLiteral("No saved sort configuration found"));
        return;
    }
    for (const QVariant &entry : stored.toList()) {
        const QVariantMap map = entry.toMap();
        const QVariant key = map.value(QStringLiteral("key"));
        const QVariant ascending = map.value(QStringLiteral("ascending"));
        if (key.typeId() != QMetaType::QString || ascending.typeId() != QMetaType::Bool)
            continue;
        // Only the offered keys sort; anything else reads "date".
        arrayController()->setSort(ZEDocumentArrayController::checkedSortKey(key.toString()), ascending.toBool());
        qmLog().debug(QStringLiteral("Restored sort configuration: 1 descriptors"));
        return;
    }
}

void ZEDocumentListViewController::headerMenu(const QPoint &pos)
{
    QHeaderView *header = m_table->horizontalHeader();
    QMenu menu(this);
    for (int logical = 0; logical < header->count(); ++logical) {
        QAction *a = menu.addAction(arrayController()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString());
        a->setCheckable(true);
        a->setChecked(!header->isSectionHidden(logical));
        connect(a, &QAction::toggled, this, [this, header, logical](bool shown) {
            // At least one column stays.
            if (!shown && header->hiddenSectionCount() >= header->count() - 1)
                return;
            header->setSectionHidden(logical, !shown);
            saveColumnConfiguration();
        });
    }
    menu.exec(header->mapToGlobal(pos));
}

bool ZEDocumentListViewController::validateAction(const QByteArray &action) const
{
    if (m_deinit)
        return false;
    const bool selection = !arrayController()->selectedUids().isEmpty();
    static const QByteArrayList needSelection = { "doTrash", "doTrashRestore", "doTrashDeletePermanently", "doConfirm",
        "doConfirmAndPaid", "doUnconfirm", "doFlag", "copy", "doOpenDocument", "doOpenOriginal", "doRevealInFileManager" };
    if (needSelection.contains(action))
        return selection;
    if (action == "doExport") {
        auto library = m_library.lock();
        return library && library->isReady() && ZEExport::of(*library);
    }
    if (action == "doReport") {
        auto library = m_library.lock();
        return library && library->isReady() && ZEReport::of(*library) && !ZEReport::of(*library)->reportController();
    }
    return true;
}

void ZEDocumentListViewController::doTrash(QObject *)
{
    m_list->doTrash();
}

void ZEDocumentListViewController::doTrashRestore(QObject *)
{
    m_list->doTrashRestore();
}

void ZEDocumentListViewController::doTrashDeletePermanently(QObject *)
{
    m_list->doTrashDeletePermanently([] {
        return qmConfirm(qmLocalized(QStringLiteral("trash.alertTitle")), qmLocalized(QStringLiteral("trash.alertMessage")));
    });
}

void ZEDocumentListViewController::doConfirm(QObject *)
{
    bool paid = false;
    if (QmManagedObjectContext *moc = m_list->moc())
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(moc))
            paid = settings->value(QStringLiteral("sShowPayment")).toBool()
                && (QApplication::keyboardModifiers() & Qt::AltModifier);
    m_list->confirmSelectedDocuments(paid);
}

void ZEDocumentListViewController::doConfirmAndPaid(QObject *)
{
    m_list->confirmSelectedDocuments(true);
}

void ZEDocumentListViewController::doUnconfirm(QObject *)
{
    m_list->doUnconfirm();
}

void ZEDocumentListViewController::doFlag(QObject *)
{
    m_list->doFlag();
}

void ZEDocumentListViewController::doSortByDate(QObject *) { m_list->setSortByField(QStringLiteral("date")); }
void ZEDocumentListViewController::doSortByPaymentDate(QObject *) { m_list->setSortByField(QStringLiteral("paymentDate")); }
void ZEDocumentListViewController::doSortByGross(QObject *) { m_list->setSortByField(QStringLiteral("gross")); }
void ZEDocumentListViewController::doSortByCurrency(QObject *) { m_list->setSortByField(QStringLiteral("currencyCode")); }
void ZEDocumentListViewController::doSortByProvider(QObject *) { m_list->setSortByField(QStringLiteral("qmContact.title")); }
void ZEDocumentListViewController::doSortByCategory(QObject *) { m_list->setSortByField(QStringLiteral("qmCategory.title")); }
void ZEDocumentListViewController::doSortByUpdated(QObject *) { m_list->setSortByField(QStringLiteral("dateUpdated")); }
void ZEDocumentListViewController::doSortAscending(QObject *) { m_list->setSortAscending(true); }
void ZEDocumentListViewController::doSortDescending(QObject *) { m_list->setSortAscending(false); }

void ZEDocumentListViewController::doMoveUp(QObject *)
{
    m_table->doMoveUp();
}

void ZEDocumentListViewController::doMoveDown(QObject *)
{
    m_table->doMoveDown();
}

void ZEDocumentListViewController::doShowDashboard(QObject *)
{
    arrayController()->setSelectedUids({});
}

void ZEDocumentListViewController::open(DocumentSchema *document, bool original, bool reveal)
{
    auto library = m_library.lock();
    if (!library || !document)
        return;
    const std::optional<QUrl> url
        = original ? qmAssetOriginalTempFileUrl(*document, *library) : qmAssetTempFileUrl(*document, *library);
    if (!url)
        return;
    const QString path = url->toLocalFile();
    const QmOpenDecision decision = qmOpenDecision(path, original);
    if (decision == QmOpenDecision::Nothing)
        return;
    if (reveal || decision == QmOpenDecision::Reveal)
        qmRevealInFileManager({ path });
    else
        (void)qmOpenLocalFile(path);
}

void ZEDocumentListViewController::doOpenDocument(QObject *)
{
    const QList<DocumentSchema *> docs = selectedDocs();
    if (!docs.isEmpty())
        open(docs.first(), false, false);
}

void ZEDocumentListViewController::doOpenOriginal(QObject *)
{
    const QList<DocumentSchema *> docs = selectedDocs();
    if (!docs.isEmpty())
        open(docs.first(), true, false);
}

void ZEDocumentListViewController::doRevealInFileManager(QObject *)
{
    const QList<DocumentSchema *> docs = selectedDocs();
    if (!docs.isEmpty())
        open(docs.first(), false, true);
}

std::optional<QMenu *> ZEDocumentListViewController::menuForView(QWidget *view, const QPoint &pos)
{
    const QModelIndex index = view == m_cards ? m_cards->indexAt(pos) : m_table->indexAt(pos);
    if (!index.isValid())
        return nullptr;
    m_clickedUid = arrayController()->uidAt(index.row());
    if (!arrayController()->selectedUids().contains(m_clickedUid))
        arrayController()->setSelectedUids({ m_clickedUid });
    if (!m_menu) {
        m_menu = new QMenu(this);
        const struct
        {
            const char *key, *action;
        } items[] = { { "Open", "doOpenDocument" }, { "Open Original", "doOpenOriginal" },
            { "Show in File Manager", "doRevealInFileManager" }, { nullptr, nullptr }, { "Confirm", "doConfirm" },
            { "Unconfirm", "doUnconfirm" }, { "Flag", "doFlag" }, { nullptr, nullptr }, { "Copy", "copy" },
            { nullptr, nullptr }, { "Export...", "doExport" }, { "Report...", "doReport" },
            { "Print Documents...", "doPrintDocuments" }, { "Print Documents Formatted...", "doPrintFormatted" },
            { nullptr, nullptr }, { "Move to Trash", "doTrash" } };
        for (const auto &item : items) {
            if (!item.key) {
                m_menu->addSeparator();
                continue;
            }
            QAction *a = m_menu->addAction(qmLocalized(QString::fromLatin1(item.key)));
            const QByteArray action(item.action);
            a->setData(action);
            connect(a, &QAction::triggered, this, [this, action] {
                if (validateAction(action))
                    QMetaObject::invokeMethod(this, action.constData(), Q_ARG(QObject *, nullptr));
            });
        }
    }
    return m_menu;
}

void ZEDocumentListViewController::updateMenuVisibility(QMenu *menu)
{
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        const QByteArray action = a->data().toByteArray();
        // A command this list has no method for yet stays visible but cannot be chosen.
        a->setEnabled(ZEActionRouter::respondsTo(this, action) && validateAction(action));
    }
}

void qmAddDocumentListMenu(QMenuBar *bar, QWidget *window)
{
    auto *menu = new QMenu(qmLocalized(QStringLiteral("Documents")), bar);
    menu->setObjectName(QStringLiteral("documentsMenu"));
    // Before the help menu, where there is one.
    QAction *before = nullptr;
    for (QAction *a : bar->actions())
        if (a->menu() && a->menu()->objectName() == QLatin1String("helpMenu"))
            before = a;
    bar->insertMenu(before, menu);
    const struct {
        const char *key, *action;
        QKeySequence shortcut;
    } items[] = {
        { "Duplicate", "doDuplicateEntry", {} },
        { "Merge Documents...", "doMergeDocuments", {} },
        { nullptr, nullptr, {} },
        { "Confirm", "doConfirm", {} },
        { "Confirm and Paid", "doConfirmAndPaid", {} },
        { "Unconfirm", "doUnconfirm", {} },
        { "Flag", "doFlag", {} },
        { nullptr, nullptr, {} },
        { "Export...", "doExport", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E) },
        { "Report...", "doReport", {} },
        { "Print Documents...", "doPrintDocuments", {} },
        { "Print Documents Duplex...", "doPrintDocumentsDuplex", {} },
        { "Print Documents Formatted...", "doPrintFormatted", {} },
        { "Print Documents Formatted Duplex...", "doPrintFormattedDuplex", {} },
        { "Share...", "doShare", {} },
        { nullptr, nullptr, {} },
        { "Open", "doOpenDocument", {} },
        { "Open Original", "doOpenOriginal", {} },
        { "Show in File Manager", "doRevealInFileManager", {} },
        { nullptr, nullptr, {} },
        { "Move to Trash", "doTrash", {} },
    };
    for (const auto &item : items) {
        if (!item.key) {
            menu->addSeparator();
            continue;
        }
        QAction *a = menu->addAction(qmLocalized(QString::fromLatin1(item.key)));
        a->setObjectName(QString::fromLatin1(item.action));
        if (!item.shortcut.isEmpty())
            a->setShortcut(item.shortcut);
        ZEActionRouter::bindAction(a, QByteArray(item.action), window);
    }
    QObject::connect(menu, &QMenu::aboutToShow, window, [window] { ZEActionRouter::updateActions(window); });
}

void ZEDocumentListViewController::copy(QObject *)
{
    // The clipboard is emptied first, so a copy of nothing leaves nothing behind.
    QGuiApplication::clipboard()->clear();
    const QList<DocumentSchema *> docs = selectedDocs();
    if (!copyHandler() || docs.isEmpty())
        return;
    auto library = m_library.lock();
    copyHandler()(docs, library.get());
}

QList<DocumentSchema *> ZEDocumentListViewController::exportedDocs() const
{
    QList<DocumentSchema *> docs = arrayController()->activeRecords();
    if (!docs.isEmpty())
        return docs;
    auto library = m_library.lock();
    return library ? qmLibraryExportDocuments(*library) : docs;
}

void ZEDocumentListViewController::doReport(QObject *)
{
    auto library = m_library.lock();
    ZEReport *report = library ? ZEReport::of(*library) : nullptr;
    if (!report || !window())
        return;
    report->showReport(exportedDocs(), window());
}

void ZEDocumentListViewController::doExport(QObject *)
{
    auto library = m_library.lock();
    ZEExport *exporter = library ? ZEExport::of(*library) : nullptr;
    if (!exporter || !window())
        return;
    qmShowExportDialog(*exporter, exportedDocs(), window());
}
