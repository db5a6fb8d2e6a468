/*
 * Shows one node's documents as a table or as cards, with a filter bar above and a destination
 * pane beside them, and carries the commands on them. Both views share one array controller and
 * one selection model, so commands need not know which form is on screen. Menus, shortcuts and the
 * share menu ask validateAction() by method name and then call the method of that name. Showing
 * the widget registers it with the window and builds the pane; hiding it undoes both.
 * performDeinit() ends its use for good.
 */
#include "list/ui/ZEDocumentListViewController.h"

#include "assets/DocumentAssets.h"
#include "assets/PromisedFileNames.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmFiles.h"
#include "foundation/QmUID.h"
#include "foundation/VelKit.h"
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
#include "list/ZEDocumentMerge.h"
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
#include "uikit/ZEWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// One handler serves the whole process and is shared by all lists; it stays empty until
// setCopyHandler() fills it.
ZEDocumentListViewController::CopyHandler &copyHandler()
{
    static ZEDocumentListViewController::CopyHandler handler;
    return handler;
}

ZEDocumentListViewController::PrintHandler &printHandler()
{
    static ZEDocumentListViewController::PrintHandler handler;
    return handler;
}

// The sort key of each column of the table; columns without one do not sort.
QString sortKeyOfColumn(int column)
{
    // These keys go to the array controller's sort and are also compared with its current key to
    // place the header's arrow. headerClicked() ignores a column whose key is empty.
    switch (column) {
    case ZEDocumentArrayController::DateColumn: return QStringLiteral("date");
    case ZEDocumentArrayController::TitleColumn: return QStringLiteral("title");
    case ZEDocumentArrayController::ContactColumn: return QStringLiteral("qmContact.title");
    case ZEDocumentArrayController::CategoryColumn: return QStringLiteral("qmCategory.title");
    case ZEDocumentArrayController::GrossColumn: return QStringLiteral("gross");
    case ZEDocumentArrayController::CurrencyColumn: return QStringLiteral("currencyCode");
    case ZEDocumentArrayController::PaymentDateColumn: return QStringLiteral("paymentDate");
    case ZEDocumentArrayController::UpdatedColumn: return QStringLiteral("dateUpdated");
    case ZEDocumentArrayController::NetColumn: return QStringLiteral("qmNetNormalized");
    case ZEDocumentArrayController::TaxColumn: return QStringLiteral("taxNormalized");
    case ZEDocumentArrayController::AmountColumn: return QStringLiteral("amountNormalized");
    default: return {};
    }
}

QUrl sourceUrl(const DocumentSchema *doc)
{
    const QUrl url(doc->stringValue(QStringLiteral("urlString")), QUrl::StrictMode);
    // A scheme is required because a bare path such as /home/a.pdf parses as a valid relative URL.
    // It gives an empty result here, which callers read as no source.
    return url.isValid() && !url.scheme().isEmpty() ? url : QUrl();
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
        // The accessors live in the list controller and may be called after the target is gone.
        // The search text then reads as empty and setting it does nothing.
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
    m_table->setTabularColumns({ ZEDocumentArrayController::GrossColumn, ZEDocumentArrayController::NetColumn,
        ZEDocumentArrayController::TaxColumn, ZEDocumentArrayController::AmountColumn });
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setDragEnabled(true);
    m_table->setDragDropMode(QAbstractItemView::DragOnly);
    m_table->verticalHeader()->hide();
    // Rows of one height: the view need not measure 100,000 rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One text line plus 8 pixels; as the section size is fixed, this holds for all rows.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->setWordWrap(false);
    // A double click opens the document; editable cells edit on a click into the selected row or F2.
    m_table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_table->setModel(arrayController());
    m_table->setMenuDelegate(this);
    // setModel() has just given the table a selection model of its own. It is replaced by the
    // array controller's, which the cards use too, and Qt leaves deleting the old one to the
    // caller. The comparison prevents deleting the shared one.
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
    // The row is turned into a uid and then into a record, and an empty result is possible, so
    // nothing is opened when the record cannot be found.
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        const QList<DocumentSchema *> docs = arrayController()->records({ arrayController()->uidAt(index.row()) });
        if (!docs.isEmpty())
            open(docs.first(), false, false);
    });

    m_cellDelegate = new ZEDocumentCellDelegate(this);
    // Evaluated at each use, so the delegate follows a change of node without being told.
    m_cellDelegate->nodeUid = [this] { return m_list->representedObject() ? m_list->representedObject()->uid() : QString(); };
    m_cellDelegate->showPayment = [this] {
        QmManagedObjectContext *moc = m_list->moc();
        SettingsSchema *settings = moc ? SettingsSchema::qmSingleton(moc) : nullptr;
        return settings && settings->value(QStringLiteral("sShowPayment")).toBool();
    };
    m_cards = new QListView(this);
    m_cards->setObjectName(QStringLiteral("documentCards"));
    m_cards->setModel(arrayController());
    // A list view shows a single model column. scrollTo() must build its index with this same
    // column for the cards.
    m_cards->setModelColumn(ZEDocumentArrayController::ContactColumn);
    m_cards->setSelectionModel(arrayController()->selectionModel());
    m_cards->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole rows, as the table selects them: the array controller reads selected rows.
    m_cards->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_cards->setItemDelegate(m_cellDelegate);
    m_cards->setUniformItemSizes(true);
    m_cards->setDragEnabled(true);
    m_cards->setDragDropMode(QAbstractItemView::DragOnly);
    m_cards->setContextMenuPolicy(Qt::CustomContextMenu);
    m_cards->hide();
    // The table gets its menu through setMenuDelegate(); the plain list view has no such hook, so
    // the same two steps are wired by hand: menuForView(), which may change the selection, then
    // updateMenuVisibility(), which reads it.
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
    // The Delete key where the rows have the focus (the window's Delete item does not take the key).
    for (QAbstractItemView *view : { static_cast<QAbstractItemView *>(m_table), static_cast<QAbstractItemView *>(m_cards) }) {
        // A platform may bind several keys to Delete, so each gets its shortcut. WidgetShortcut
        // limits them to the view that has the focus itself: a cell editor is a child with its own
        // focus and keeps the key for its text.
        for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Delete)) {
            auto *shortcut = new QShortcut(key, view, nullptr, nullptr, Qt::WidgetShortcut);
            connect(shortcut, &QShortcut::activated, this, [this] {
                // Nothing disables the shortcut when the selection changes, so the rule is checked
                // at the moment of the key press.
                if (validateAction("doDelete"))
                    doDelete(nullptr);
            });
        }
    }
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list's own column menu (it keeps one column and saves the layout) instead of the view's:
    // both would open, one after the other.
    QObject::disconnect(header, &QWidget::customContextMenuRequested, nullptr, nullptr);
    // Must follow the disconnect above, which drops all receivers of this signal and would remove
    // this one as well.
    connect(header, &QWidget::customContextMenuRequested, this, &ZEDocumentListViewController::headerMenu);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("listSplitter"));
    // The filter bar and both views sit in one splitter pane. setTableForm() shows one view and
    // hides the other, and the visible one takes the room.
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
    m_splitter = splitter;
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    // Without the detail view and the dashboard there is nothing to show beside the list.
    m_destination->setVisible(DocumentListDestinationManager::hasScreens());
    layout->addWidget(splitter);
    // A save can lock, confirm or trash a document while the selected uids stay the same, so
    // comparing uids alone would keep stale facts.
    if (moc)
        connect(moc, &QmManagedObjectContext::didSave, this, [this] { m_factsValid = false; });
    // The facts are dropped before the pane is updated, so anything asked during that update sees
    // the new selection.
    connect(arrayController(), &ZEDocumentArrayController::selectionDidUpdate, this, [this] {
        m_factsValid = false;
        if (m_manager)
            m_manager->showSelectedViewController();
    });

    // Comes last, when the views, the filter bar and the connections are all in place.
    m_list->refreshList();
    for (int c = 0; c < ZEDocumentArrayController::ColumnCount; ++c)
        if (sortKeyOfColumn(c) == m_list->sortByField())
            header->setSortIndicator(c, m_list->sortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

ZEDocumentListViewController::~ZEDocumentListViewController()
{
    // performDeinit() returns at once if the owner has called it before.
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
    // Without a context or settings the flag stays false, and the bar is still given the node.
    if (moc)
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(moc))
            paymentDateSignificant = settings->value(QStringLiteral("sPaymentDateSignificant")).toBool();
    m_filterBar->setRepresentedObject(node, moc, paymentDateSignificant);
    // The quiet form stores the predicate without starting a fetch of its own. It has to stand
    // before setRepresentedObject(), or the new node would first be fetched with the old node's
    // filter.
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
    // Set first: from here on validateAction() refuses every command and setupDestination() builds
    // no new pane.
    m_deinit = true;
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()))
        window->removeSupplementalTarget(this);
    if (m_manager) {
        m_manager->tearDown();
        // The manager's destructor calls tearDown() again, which finds no children left.
        delete m_manager;
        m_manager = nullptr;
    }
    // The list controller is invalidated last, after the pane that reads its selection is gone.
    m_list->invalidate();
}

void ZEDocumentListViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()); window && !m_deinit)
        window->addSupplementalTarget(this);
    // A spontaneous show comes from the window system, as when a minimised window returns.
    // hideEvent() left the pane alone in that case, so there is nothing to build.
    if (!event->spontaneous())
        setupDestination();
    // isVisibleTo() asks whether the pane would show together with this widget, so it is false
    // when no screen was installed. The flag then stays unset, and a size the user has dragged
    // later is not overwritten on the next show.
    if (!m_splitSized && m_destination->isVisibleTo(this)) {
        // The first time the list is shown, the room is shared two to three: left to their size
        // hints the list's wide columns would squeeze the document beside it to its minimum.
        m_splitSized = true;
        // Run from the event loop, after the pending layout, because the splitter may not have its
        // real width during the show event.
        QTimer::singleShot(0, this, [this] {
            const int width = m_splitter->width();
            // The right pane gets the remainder instead of its own 3/5, so rounding loses no
            // pixel: 1001 splits into 400 and 601.
            if (width > 0)
                m_splitter->setSizes({ width * 2 / 5, width - width * 2 / 5 });
        });
    }
}

// Builds the pane on show, not in the constructor. It does nothing when a manager exists, so
// repeated shows are harmless, and after performDeinit() it never builds again.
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
    // A hidden list must not stay a command target, or menu commands could act on documents the
    // user no longer sees.
    if (auto *window = qobject_cast<ZEBelvoraWindow *>(this->window()))
        window->removeSupplementalTarget(this);
    // A minimised window keeps its panes; a list taken off the screen lets go of them.
    if (!event->spontaneous() && m_manager) {
        // The children are released at once, while the manager object goes with the event loop.
        // The pointer is cleared here so that the next show builds a new manager.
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
    // The two forms take different ways: the table sorts the array controller directly and saves
    // under its own key, while the cards go through the list controller's sort fields.
    if (m_tableForm) {
        // The table's columns carry their own sort, apart from the card form's.
        array->setSort(key, key == array->sortKey() ? !array->sortAscending() : array->sortAscending());
        saveSortConfiguration();
    } else if (key == m_list->sortByField()) {
        m_list->setSortAscending(!m_list->sortAscending());
    } else {
        m_list->setSortByField(key);
    }
    // A clickable header turns its arrow by itself on a click, by its own rule, so it is set again
    // from the array's actual direction.
    m_table->horizontalHeader()->setSortIndicator(
        column, array->sortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    // value(0) gives an empty uid for an empty selection, where first() would not be allowed.
    scrollTo(arrayController()->selectedUids().value(0));
}

void ZEDocumentListViewController::scrollTo(const QString &uid)
{
    // A negative row means the uid is not among the rows now listed, for example because a filter
    // excludes it; the view then stays where it is.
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
    // The position in this list is used as the logical column, both when saving and when
    // restoring. An entry must therefore stand at its column's index, and a renamed one no longer
    // matches layouts already saved.
    static const QStringList ids = { QStringLiteral("date"), QStringLiteral("title"), QStringLiteral("contact"),
        QStringLiteral("category"), QStringLiteral("gross"), QStringLiteral("currency"),
        QStringLiteral("paymentDate"), QStringLiteral("dateUpdated"), QStringLiteral("netNormalized"),
        QStringLiteral("taxNormalized"), QStringLiteral("amountNormalized") };
    return ids;
}

namespace
{
const QString kColumnConfigKey = QStringLiteral("ZEDocumentTableView.columnConfig");
const QString kSortConfigKey = QStringLiteral("ZEDocumentTableView.sortConfig");
} // namespace

// Switches between table and cards and brings back the sort that belongs to the form. Each form
// keeps its own: the table's lies in the defaults, the cards' with the list controller.
void ZEDocumentListViewController::setTableForm(bool table)
{
    m_tableForm = table;
    m_table->setVisible(table);
    m_cards->setVisible(!table);
    // Until the first call there may be no defaults store, and the save and restore methods return
    // at once without one. A store that is already set is kept.
    if (!m_defaults)
        m_defaults = &QmDefaults::standard();
    if (table) {
        restoreColumnConfiguration();
        restoreSortConfiguration();
        // The connections are made once, however often the form changes. The lambdas test
        // m_tableForm and m_restoringLayout, so neither the card form nor a later restore writes
        // the layout.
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
    // The header can show another column's arrow after the sort was restored, so it is matched to
    // the array's key again. If no column has that key, the arrow stays as it is.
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
    // Entries are written from left to right, so an entry's place in the list is the column's
    // visual position. restoreColumnConfiguration() reads it that way.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || logical >= columnIdentifiers().size())
            continue;
        // A hidden section reports size 0. The restore ignores a width of 0, so such a column gets
        // no useless width when it is shown again.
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
    // The stored value has to be a list made up of maps. A single entry of another type rejects
    // the whole layout, and the header keeps its present one.
    bool dictionaries = stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList;
    for (const QVariant &entry : config)
        dictionaries = dictionaries && entry.typeId() == QMetaType::QVariantMap;
    if (!dictionaries || config.isEmpty()) {
        qmLog().debug(QStringLiteral("No saved column configuration found"));
        return;
    }
    QHeaderView *header = m_table->horizontalHeader();
    // Resizing, hiding and moving sections emit the signals that save the layout. Without this
    // flag a half restored layout would overwrite the stored one.
    m_restoringLayout = true;
    // Every entry counts for the positions, also one that is skipped.
    for (int p = 0; p < config.size(); ++p) {
        const QVariantMap entry = config.at(p).toMap();
        const QVariant id = entry.value(QStringLiteral("id"));
        if (entry.isEmpty() || id.typeId() != QMetaType::QString)
            continue;
        // An identifier that is no longer known is skipped, so an old layout still restores the
        // columns that remain.
        const int logical = columnIdentifiers().indexOf(id.toString());
        if (logical < 0)
            continue;
        const QVariant width = entry.value(QStringLiteral("width"));
        // Widths are saved as double, but integer types are accepted too. Zero or a negative
        // number leaves the current width.
        if ((width.typeId() == QMetaType::Double || width.typeId() == QMetaType::LongLong
                || width.typeId() == QMetaType::Int)
            && width.toDouble() > 0)
            header->resizeSection(logical, int(width.toDouble()));
        const QVariant hidden = entry.value(QStringLiteral("hidden"));
        // Only a real bool counts; a text such as "false" leaves the visibility as it is.
        if (hidden.typeId() == QMetaType::Bool)
            header->setSectionHidden(logical, hidden.toBool());
        // Asked anew for each entry, because earlier moves shift the others. With title before
        // date saved, title moves from 1 to 0, which pushes date to 1, and its own entry at
        // position 1 needs no move.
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
    // Saved as a list with a single map, the shape restoreSortConfiguration() looks for.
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
    // The first entry with a text key and a bool direction wins and ends the method. Malformed
    // entries before it are passed over, and if none fits the current sort stays.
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
        // Connected after setChecked(), so setting up the menu does not itself toggle columns.
        // With 11 sections the tenth can still be hidden, but with 10 hidden the test 10 >= 10
        // refuses the last one.
        connect(a, &QAction::toggled, this, [this, header, logical](bool shown) {
            // At least one column stays.
            if (!shown && header->hiddenSectionCount() >= header->count() - 1)
                return;
            header->setSectionHidden(logical, !shown);
            saveColumnConfiguration();
        });
    }
    // exec() returns when the menu is closed, so the menu can live on the stack and the captured
    // header stays valid meanwhile.
    menu.exec(header->mapToGlobal(pos));
}

ZEDocumentListViewController::SelectionFacts ZEDocumentListViewController::selectionFacts() const
{
    // One look at the records per selection and save: menus ask for every item.
    const QStringList uids = arrayController()->selectedUids();
    // The cached facts hold while the uids are equal and no save or selection signal has cleared
    // the flag. The uids are compared too, in case the selection has changed before its signal
    // arrives.
    if (m_factsValid && uids == m_factsUids)
        return m_facts;
    SelectionFacts f;
    f.count = uids.size();
    // Each flag becomes true as soon as one record meets its condition, so the facts say what some
    // document allows, not what all do.
    for (DocumentSchema *doc : arrayController()->records(uids)) {
        const bool locked = doc->qmIsLocked();
        const bool receipt = doc->qmReadIsReceipt();
        f.someUnlocked |= !locked;
        f.someUnconfirmed |= !doc->confirmed();
        f.someUnconfirmedReceipt |= !doc->confirmed() && receipt;
        f.someConfirmedUnlocked |= doc->confirmed() && !locked;
        f.someUnpaidReceipt |= !locked && receipt && !doc->value(QStringLiteral("paymentDate")).toDateTime().isValid();
        f.someAsset |= bool(qmAsset(*doc));
        f.someOriginal |= bool(qmAssetOriginal(*doc));
        const QUrl source = sourceUrl(doc);
        f.someSource |= !source.isEmpty();
        f.someFileSource |= source.scheme() == QLatin1String("file");
        const bool trashed = doc->value(QStringLiteral("archived")).toBool();
        f.someTrashed |= trashed;
        f.someNotTrashed |= !trashed;
        // The combined flags cannot be derived from the single ones. A locked document in the list
        // and an unlocked one in the trash set both someNotTrashed and someUnlocked, yet no
        // document is both, and this flag stays false.
        f.someUntrashedUnlocked |= !trashed && !locked;
    }
    // The cache members change in a const method so that validateAction() and the other const
    // queries can share them.
    m_facts = f;
    m_factsUids = uids;
    m_factsValid = true;
    return f;
}

// Decides by method name whether a command may run now. The menus use it to enable their items,
// and the shortcut, context menu and share menu ask again just before the call.
bool ZEDocumentListViewController::validateAction(const QByteArray &action) const
{
    if (m_deinit)
        return false;
    const auto library = m_library.lock();
    const auto showPayment = [&] {
        QmManagedObjectContext *moc = m_list->moc();
        SettingsSchema *settings = moc && library ? SettingsSchema::qmSingleton(moc) : nullptr;
        return settings && settings->value(QStringLiteral("sShowPayment")).toBool();
    };
    if (action == "doExport")
        return library && library->isReady() && ZEExport::of(*library);
    // Also refused while a report controller exists, so a second report cannot be started over a
    // running one.
    if (action == "doReport")
        return library && library->isReady() && ZEReport::of(*library) && !ZEReport::of(*library)->reportController();
    // The prefix covers the plain, duplex and formatted variants in one place, so a new print
    // command whose name starts this way is checked here too.
    if (action.startsWith("doPrint")) {
        if (!library || !library->isReady())
            return false;
        // Formatted pages stand in for a document without a file; the plain prints need a file.
        if (action.startsWith("doPrintFormatted"))
            return !arrayController()->activeUids().isEmpty();
        return someActiveFile();
    }
    if (action == "doShare")
        return library && !arrayController()->activeUids().isEmpty();
    if (action == "doNewEntry")
        return m_list->moc() && !arrayController()->isInvalidated();
    if (action == "doMergeDocuments")
        return canMerge();
    // The names whose answer depends on the selected records. Commands outside this list, such as
    // sorting, are allowed without reading a record; a new command that needs a selection has to
    // be added here and given a rule below.
    static const QByteArrayList facts
        = { "copy", "doDelete", "doDuplicateEntry", "doFlag", "doOpenDocument", "doRevealInFileManager",
              "doOpenOriginal", "doMenuOpenOriginalSourceFiles", "doMenuShowOriginalSourceFiles", "doConfirm",
              "doConfirmAndPaid", "doUnconfirm", "doMenuPaid", "doMenuPaidToday", "doMenuCredit",
              "doMenuDebit", "doMenuDocument", "doTrash", "doTrashRestore", "doTrashDeletePermanently" };
    if (!facts.contains(action))
        return true;
    const SelectionFacts f = selectionFacts();
    if (action == "copy" || action == "doDuplicateEntry" || action == "doFlag")
        return f.count > 0;
    // Mirrors doDelete(), which moves to the trash as soon as one document is not trashed. With a
    // trashed and a locked untrashed document selected, the trash branch applies, finds nothing it
    // may move, and the command is off.
    if (action == "doDelete")
        return f.someNotTrashed ? f.someUntrashedUnlocked : f.someTrashed;
    if (action == "doOpenDocument" || action == "doRevealInFileManager")
        return f.someAsset;
    if (action == "doOpenOriginal")
        return f.someOriginal;
    if (action == "doMenuOpenOriginalSourceFiles")
        return f.someSource;
    if (action == "doMenuShowOriginalSourceFiles")
        return f.someFileSource;
    if (action == "doConfirm")
        return f.someUnconfirmed;
    // Both the payment setting and an unconfirmed receipt are needed; an unconfirmed document that
    // is not a receipt does not enable it.
    if (action == "doConfirmAndPaid")
        return showPayment() && f.someUnconfirmedReceipt;
    if (action == "doUnconfirm")
        return f.someConfirmedUnlocked;
    if (action == "doMenuPaid" || action == "doMenuPaidToday")
        return f.someUnpaidReceipt;
    // The context menu hides what does not fit the selection; the menu bar shows all three.
    if (action == "doTrash")
        return f.someUntrashedUnlocked;
    if (action == "doTrashRestore" || action == "doTrashDeletePermanently")
        return f.someTrashed;
    // Reached by doMenuCredit, doMenuDebit and doMenuDocument, the names in the list that have no
    // rule of their own above.
    return f.someUnlocked; // kinds
}

bool ZEDocumentListViewController::someActiveFile() const
{
    // With a selection the cached facts answer, and the rest of the list does not matter.
    if (!arrayController()->selectedUids().isEmpty())
        return selectionFacts().someAsset;
    // Every document of the list is printed: the first with a file answers. The menus ask on
    // every command key, so a long list of documents without files is looked at only so far.
    const QStringList uids = arrayController()->arrangedUids();
    // Ten chunks of 200 are read at most. A list of 2000 without files ends the loop and answers
    // false, while one of 2001 reaches from = 2000 and answers true unread.
    constexpr qsizetype kChunk = 200, kLooked = 2000;
    for (qsizetype from = 0; from < uids.size(); from += kChunk) {
        if (from >= kLooked)
            return true;
        for (DocumentSchema *doc : arrayController()->records(uids.mid(from, kChunk)))
            if (qmAsset(*doc))
                return true;
    }
    return false;
}

void ZEDocumentListViewController::doDelete(QObject *sender)
{
    // For a mixed selection the trash comes first: nothing is deleted permanently while a selected
    // document is still outside it.
    const SelectionFacts f = selectionFacts();
    if (f.someNotTrashed)
        doTrash(sender);
    else if (f.someTrashed)
        doTrashDeletePermanently(sender);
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
    // The question is passed along as a callback, which leaves it to the list controller when to
    // ask.
    m_list->doTrashDeletePermanently([] {
        return qmConfirm(qmLocalized(QStringLiteral("trash.alertTitle")), qmLocalized(QStringLiteral("trash.alertMessage")));
    });
}

void ZEDocumentListViewController::doConfirm(QObject *)
{
    bool paid = false;
    // Holding Alt marks the documents paid as well, but only where the payment setting is on.
    // Without settings the command just confirms.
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

// The keys of these commands have to equal the field texts in qmAddDocumentListMenu(), which
// compares them with the current sort key to set the check marks.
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
    // The table makes the move in the card form too, as both views follow the same selection
    // model.
    m_table->doMoveUp();
}

void ZEDocumentListViewController::doMoveDown(QObject *)
{
    m_table->doMoveDown();
}

void ZEDocumentListViewController::doShowDashboard(QObject *)
{
    // An empty selection makes the destination manager choose the dashboard. A list without rows
    // still shows its placeholder.
    arrayController()->setSelectedUids({});
}

// Opens or reveals the document's file through a temporary copy; `original` picks the original
// asset instead of the regular one. Nothing happens when no copy can be had.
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
    // Tested before `reveal`, so a path judged Nothing is not shown in the file manager either. A
    // decision of Reveal in turn overrides a wish to open.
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
    // One document is opened even when several are selected: the first in the order of
    // selectedDocs().
    if (!docs.isEmpty())
        open(docs.first(), false, false);
}

void ZEDocumentListViewController::doOpenOriginal(QObject *)
{
    const QList<DocumentSchema *> docs = selectedDocs();
    if (!docs.isEmpty())
        open(docs.first(), true, false);
}

namespace
{
std::function<void(const QStringList &)> &supportFormHandler()
{
    static std::function<void(const QStringList &)> handler;
    return handler;
}
} // namespace

void ZEDocumentListViewController::setSupportFormHandler(std::function<void(const QStringList &)> handler)
{
    supportFormHandler() = std::move(handler);
}

void ZEDocumentListViewController::doShowSupportForm(QObject *)
{
    QStringList files;
    // This takes the current asset library and not m_library, so the files are looked up there
    // whichever library the list was built with.
    const std::shared_ptr<QmAssetLibrary> library = qmCurrentAssetLibrary();
    for (DocumentSchema *document : selectedDocs()) {
        if (!library)
            break;
        // Each document can add two files, its regular one and its original. A URL that is missing
        // or not local is left out.
        for (const std::optional<QUrl> &url :
            { qmAssetTempFileUrl(*document, *library), qmAssetOriginalTempFileUrl(*document, *library) })
            if (url && url->isLocalFile())
                files.append(url->toLocalFile());
    }
    // The handler is called with an empty list too, so the form opens without a selection.
    if (supportFormHandler())
        supportFormHandler()(files);
}

void ZEDocumentListViewController::doRevealInFileManager(QObject *)
{
    const QList<DocumentSchema *> docs = selectedDocs();
    if (!docs.isEmpty())
        open(docs.first(), false, true);
}

// Supplies the context menu for both views. It notes the document under the pointer, which
// clickedDocument() uses later as the merge target.
std::optional<QMenu *> ZEDocumentListViewController::menuForView(QWidget *view, const QPoint &pos)
{
    const QModelIndex index = view == m_cards ? m_cards->indexAt(pos) : m_table->indexAt(pos);
    // Below the rows: the menu for the selection as it is, with no right-clicked document.
    m_clickedUid = index.isValid() ? arrayController()->uidAt(index.row()) : QString();
    // A right-click inside the selection keeps all selected rows, so a command reaches them
    // together. A click on an unselected row replaces the selection by that row.
    if (index.isValid() && !arrayController()->selectedUids().contains(m_clickedUid))
        arrayController()->setSelectedUids({ m_clickedUid });
    // Built once and reused; later calls leave the items alone, and updateMenuVisibility() adapts
    // them to the selection.
    if (!m_menu) {
        m_menu = new QMenu(this);
        // Each entry pairs a text key with the name of the method to call, and a null key stands
        // for a separator. The position in the array is the position in the menu.
        const struct
        {
            const char *key, *action;
        } items[] = { { "Open", "doOpenDocument" }, { "Open Original", "doOpenOriginal" },
            { "Open Source", "doMenuOpenOriginalSourceFiles" },
            { "Show in File Manager", "doRevealInFileManager" },
            { "Show Source in File Manager", "doMenuShowOriginalSourceFiles" }, { nullptr, nullptr },
            { "Confirm", "doConfirm" }, { "Confirm and Paid", "doConfirmAndPaid" }, { "Unconfirm", "doUnconfirm" },
            { "Flag", "doFlag" }, { "Paid", "doMenuPaid" }, { "Paid Today", "doMenuPaidToday" },
            { "Income", "doMenuCredit" }, { "Expense", "doMenuDebit" }, { "Document", "doMenuDocument" },
            { nullptr, nullptr }, { "Copy", "copy" }, { "Duplicate", "doDuplicateEntry" },
            { "Merge Documents...", "doMergeDocuments" }, { nullptr, nullptr }, { "Export...", "doExport" },
            { "Report...", "doReport" }, { "Print Documents...", "doPrintDocuments" },
            { "Print Documents Formatted...", "doPrintFormatted" }, { "Share...", "doShare" }, { nullptr, nullptr },
            { "Move to Trash", "doTrash" }, { "Restore", "doTrashRestore" },
            { "Delete Permanently...", "doTrashDeletePermanently" } };
        for (const auto &item : items) {
            if (!item.key) {
                m_menu->addSeparator();
                continue;
            }
            QAction *a = m_menu->addAction(qmLocalized(QString::fromLatin1(item.key)));
            // The name is used for the method call at run time, so the compiler does not notice a
            // misspelt one. It is stored as the item's data as well, where updateMenuVisibility()
            // reads it.
            const QByteArray action(item.action);
            a->setData(action);
            connect(a, &QAction::triggered, this, [this, action] {
                // Tells clickedDocument() that the right-clicked row counts. The rollback resets
                // the flag on every way out, so a later call from the menu bar uses the current
                // row.
                const QScopedValueRollback<bool> fromMenu(m_inContextMenu, true);
                // The selection or the records may have changed while the menu was open, so the
                // command is checked again.
                if (validateAction(action))
                    QMetaObject::invokeMethod(this, action.constData(), Q_ARG(QObject *, nullptr));
            });
        }
    }
    return m_menu;
}

void ZEDocumentListViewController::updateMenuVisibility(QMenu *menu)
{
    // Only the list's own menu: the views ask for every menu they show (their column menus too).
    if (!menu || menu != m_menu)
        return;
    // validateAction() leads through canMerge() to clickedDocument(), which must look at the
    // right-clicked row here as it will when the item is chosen.
    const QScopedValueRollback<bool> fromMenu(m_inContextMenu, true);
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        const QByteArray action = a->data().toByteArray();
        // Asked per item, but answered from the cache after the first time.
        const SelectionFacts f = selectionFacts();
        bool hidden = false;
        // Settings decide whether this item and the merge item are visible; the selection decides
        // only whether they can be chosen.
        if (action == "doConfirmAndPaid") {
            QmManagedObjectContext *moc = m_list->moc();
            SettingsSchema *settings = moc && m_library.lock() ? SettingsSchema::qmSingleton(moc) : nullptr;
            hidden = !settings || !settings->value(QStringLiteral("sShowPayment")).toBool();
        } else if (action == "doMergeDocuments") {
            QmManagedObjectContext *moc = m_list->moc();
            SettingsSchema *settings = moc ? SettingsSchema::qmSingleton(moc) : nullptr;
            // The same value makes canMerge() refuse, so the item disappears exactly where merging
            // is ruled out by the setting.
            hidden = settings && settings->value(QStringLiteral("sRevisionSafetyMode")).toInt() == 1;
        } else if (action == "doTrash") {
            // With a mixed selection both groups appear: the trash item for the untrashed
            // documents, and restore and permanent deletion for the trashed ones.
            hidden = !f.someNotTrashed;
        } else if (action == "doTrashRestore" || action == "doTrashDeletePermanently") {
            hidden = !f.someTrashed;
        }
        a->setVisible(!hidden);
        // A command this list has no method for stays visible but cannot be chosen.
        a->setEnabled(ZEActionRouter::respondsTo(this, action) && validateAction(action));
    }
}

// Fills the menu bar's document menu. The actions are bound by name to a window and not to a list,
// so one menu serves whichever target the router finds there.
void qmAddDocumentListMenu(QMenuBar *bar, QWidget *window)
{
    QMenu *menu = qmAddMenuBeforeHelp(bar, qmLocalized(QStringLiteral("&Documents")), QStringLiteral("documentsMenu"));
    // Same shape as the context menu's table, with an optional shortcut; a null key again makes a
    // separator.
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
        { "Restore", "doTrashRestore", {} },
        { "Delete Permanently...", "doTrashDeletePermanently", {} },
    };
    for (const auto &item : items) {
        if (!item.key) {
            menu->addSeparator();
            continue;
        }
        ZEActionRouter::addBoundAction(
            menu, QString::fromLatin1(item.key), QByteArray(item.action), window, item.shortcut);
    }
    menu->addSeparator();
    QMenu *sort = menu->addMenu(qmLocalized(QStringLiteral("Sort By")));
    sort->setObjectName(QStringLiteral("sortMenu"));
    const struct {
        const char *key, *action, *field;
    } sorts[] = { { "Date", "doSortByDate", "date" }, { "Payment Date", "doSortByPaymentDate", "paymentDate" },
        { "Amount", "doSortByGross", "gross" }, { "Currency", "doSortByCurrency", "currencyCode" },
        { "Contact", "doSortByProvider", "qmContact.title" }, { "Category", "doSortByCategory", "qmCategory.title" },
        { "Last Change", "doSortByUpdated", "dateUpdated" }, { nullptr, nullptr, nullptr },
        { "Ascending", "doSortAscending", nullptr }, { "Descending", "doSortDescending", nullptr } };
    QList<std::pair<QAction *, QString>> fields;
    QAction *ascending = nullptr, *descending = nullptr;
    for (const auto &item : sorts) {
        if (!item.key) {
            sort->addSeparator();
            continue;
        }
        QAction *a = ZEActionRouter::addBoundAction(
            sort, QString::fromLatin1(item.key), QByteArray(item.action), window);
        a->setCheckable(true);
        // Entries with a field belong to the sort keys. The two without are told apart by order
        // alone: the first becomes ascending, the second descending, so their order in the table
        // above matters.
        if (item.field)
            fields.append({ a, QString::fromLatin1(item.field) });
        else if (!ascending)
            ascending = a;
        else
            descending = a;
    }
    // The check marks show the sort of the list on screen.
    QObject::connect(sort, &QMenu::aboutToShow, window, [window, fields, ascending, descending] {
        ZEActionRouter::updateActions(window);
        // The router is asked who answers a sort command, which finds the list on screen. Without
        // one the pointer is null and all check marks go off.
        auto *list = qobject_cast<ZEDocumentListViewController *>(ZEActionRouter::targetForAction("doSortByDate", window));
        const QString key = list ? list->arrayController()->sortKey() : QString();
        const bool up = list && list->arrayController()->sortAscending();
        for (const auto &[a, field] : fields)
            a->setChecked(list && field == key);
        ascending->setChecked(list && up);
        descending->setChecked(list && !up);
    });
    // The list's two forms: the sidebar keeps the choice in "ViewMode" (the item's data) and shows
    // the list anew in that form.
    menu->addSeparator();
    QList<QAction *> forms;
    auto *group = new QActionGroup(menu);
    // The number stored with each form is what the check below compares with the saved view mode.
    for (const auto &[key, mode] : { std::pair { "View as Cards", 0 }, std::pair { "View as Table", 1 } }) {
        QAction *a = ZEActionRouter::addBoundAction(menu, QString::fromLatin1(key), "doUpdateViewMode", window);
        a->setData(mode);
        a->setCheckable(true);
        // An action group is exclusive by default, so checking one form unchecks the other.
        group->addAction(a);
        forms << a;
    }
    QObject::connect(menu, &QMenu::aboutToShow, window, [window, forms] {
        ZEActionRouter::updateActions(window);
        // A missing or unknown setting counts as cards: any value other than 1 becomes 0.
        const qint64 mode = QmDefaults::standard().intValue(QStringLiteral("ViewMode")) == 1 ? 1 : 0;
        for (QAction *a : forms)
            a->setChecked(a->data().toInt() == mode);
    });
}

void ZEDocumentListViewController::copy(QObject *)
{
    // The clipboard is emptied first, so a copy of nothing leaves nothing behind.
    QGuiApplication::clipboard()->clear();
    const QList<DocumentSchema *> docs = selectedDocs();
    if (!copyHandler() || docs.isEmpty())
        return;
    auto library = m_library.lock();
    // The library may be gone by now, in which case the handler receives a null pointer.
    copyHandler()(docs, library.get());
}

QList<DocumentSchema *> ZEDocumentListViewController::exportedDocs() const
{
    // The active records come first. The whole library stands in when there are none, as in an
    // empty list, and without a library the result stays empty.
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
    // The window becomes the report's parent, so nothing is shown without one.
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
    // Without a selection, the whole library by uid: its records are made only for the outputs
    // that read them.
    const QList<DocumentSchema *> selected = arrayController()->activeRecords();
    if (selected.isEmpty())
        qmShowExportDialog(*exporter, qmLibraryExportUids(*library), window());
    else
        qmShowExportDialog(*exporter, selected, window());
}

void ZEDocumentListViewController::doNewEntry(QObject *)
{
    // The modifiers are read at the moment of the command, and other keys, such as the Ctrl of a
    // shortcut, are masked out before they are passed on.
    const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
    (void)m_list->doNewEntry(mods & (Qt::AltModifier | Qt::ShiftModifier));
}

void ZEDocumentListViewController::doDuplicateEntry(QObject *)
{
    (void)m_list->doDuplicateEntry();
}

void ZEDocumentListViewController::doMenuCredit(QObject *)
{
    // The three kind commands differ only in this value; validateAction() allows them when at
    // least one selected document is unlocked.
    m_list->setKind(ZEDocumentListController::Kind::Credit);
}

void ZEDocumentListViewController::doMenuDebit(QObject *)
{
    m_list->setKind(ZEDocumentListController::Kind::Debit);
}

void ZEDocumentListViewController::doMenuDocument(QObject *)
{
    m_list->setKind(ZEDocumentListController::Kind::Document);
}

void ZEDocumentListViewController::doMenuPaid(QObject *)
{
    m_list->markPaid(false);
}

void ZEDocumentListViewController::doMenuPaidToday(QObject *)
{
    m_list->markPaid(true);
}

void ZEDocumentListViewController::doMenuOpenOriginalSourceFiles(QObject *)
{
    for (DocumentSchema *doc : selectedDocs()) {
        const QUrl url = sourceUrl(doc);
        // Selected documents without a usable source are passed over, and the others are still
        // opened.
        if (url.isEmpty())
            continue;
        // Local files go through the same open decision as a document's original. Other schemes
        // are handed to openURL().
        if (url.isLocalFile()) {
            // A path a peer wrote could name a program: such files are shown, not started.
            const QString path = url.toLocalFile();
            switch (qmOpenDecision(path, true)) {
            case QmOpenDecision::Open: (void)qmOpenLocalFile(path); break;
            case QmOpenDecision::Reveal: qmRevealInFileManager({ path }); break;
            case QmOpenDecision::Nothing: break;
            }
        } else {
            (void)openURL(url.toString());
        }
    }
}

void ZEDocumentListViewController::doMenuShowOriginalSourceFiles(QObject *)
{
    // The paths are collected first and revealed in one call. Sources that are not files, such as
    // web addresses, have no place in a file manager and are skipped.
    QStringList paths;
    for (DocumentSchema *doc : selectedDocs())
        if (const QUrl url = sourceUrl(doc); url.scheme() == QLatin1String("file"))
            paths << url.toLocalFile();
    qmRevealInFileManager(paths);
}

// Finds the document that a merge writes into. doMergeDocuments() and canMerge() both use it, so
// the check and the command agree on the target as long as m_inContextMenu is the same.
DocumentSchema *ZEDocumentListViewController::clickedDocument() const
{
    // A right-click selects its row. From the menu bar, that right-click may lie long back (its
    // row even outside the selection): the documents are merged into the row the user is on.
    const QStringList selected = arrayController()->selectedUids();
    QString uid = m_clickedUid;
    if (!m_inContextMenu) {
        // The current index is taken from the visible view, since that is where the user last
        // moved the cursor.
        const QAbstractItemView *view = m_tableForm ? static_cast<QAbstractItemView *>(m_table)
                                                    : static_cast<QAbstractItemView *>(m_cards);
        const QModelIndex current = view ? view->currentIndex() : QModelIndex();
        uid = current.isValid() ? arrayController()->uidAt(current.row()) : QString();
        // The current row can lie outside the selection, for instance after it was deselected with
        // Ctrl. The first selected document is used then, and with no selection the uid becomes
        // empty.
        if (!selected.contains(uid))
            uid = selected.value(0);
    }
    // The remembered right-click may name a document that has since left the list, so the uid has
    // to have a row still.
    if (uid.isEmpty() || arrayController()->rowOfUid(uid) < 0)
        return nullptr;
    const QList<DocumentSchema *> docs = arrayController()->records({ uid });
    return docs.isEmpty() ? nullptr : docs.first();
}

// A merge needs two selected documents, an unlocked target and at least one other unlocked
// document with a file.
bool ZEDocumentListViewController::canMerge() const
{
    if (QmManagedObjectContext *moc = m_list->moc())
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(moc))
            if (settings->value(QStringLiteral("sRevisionSafetyMode")).toInt() == 1)
                return false;
    const QList<DocumentSchema *> selected = selectedDocs();
    DocumentSchema *target = clickedDocument();
    if (selected.size() < 2 || !target || target->qmIsLocked())
        return false;
    // One suitable source is enough. With a target, a locked document and an unlocked one with a
    // file, the merge is allowed and the locked one is left out.
    for (DocumentSchema *doc : selected)
        if (doc != target && !doc->qmIsLocked() && qmAsset(*doc))
            return true;
    return false;
}

void ZEDocumentListViewController::doMergeDocuments(QObject *)
{
    DocumentSchema *target = clickedDocument();
    // The conditions are tested here again, so a direct call that did not pass validateAction()
    // ends with a log entry instead of a dialog.
    if (!target) {
        qmLog().warning(QStringLiteral("merge.noTarget"));
        return;
    }
    if (target->qmIsLocked()) {
        qmLog().info(QStringLiteral("merge.targetLocked"));
        return;
    }
    // Uids are kept instead of records, because the answer to the dialog comes later and the
    // records may have changed or gone by then.
    QStringList sources;
    for (DocumentSchema *doc : selectedDocs())
        if (doc != target && !doc->qmIsLocked())
            sources << doc->uid();
    if (sources.isEmpty()) {
        qmLog().info(QStringLiteral("merge.noSources"));
        return;
    }
    auto library = m_library.lock();
    if (!window() || !library)
        return;
    const QString targetUid = target->uid();
    QString name = target->qmContactTitle();
    // A target without contact is named by its title.
    if (name.isEmpty())
        name = target->title();
    auto *alert = new QMessageBox(QMessageBox::Warning, qmLocalized(QStringLiteral("merge.alertTitle")),
        vel::lcn(QStringLiteral("merge.alertMessage"), sources.size()),
        QMessageBox::NoButton, window());
    // The alert names the target: the right-clicked row may be far from the selection.
    alert->setInformativeText(name);
    QPushButton *merge = alert->addButton(qmLocalized(QStringLiteral("merge.button")), QMessageBox::AcceptRole);
    alert->addButton(QMessageBox::Cancel);
    // Blocks just this window. Together with open() below, the method returns at once and the rest
    // happens in the finished handler.
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ZEDocumentListViewController> self(this);
    // A weak reference, so an open dialog does not keep a closed library alive.
    const std::weak_ptr<ZEBelvoraLibrary> weak = library;
    connect(alert, &QMessageBox::finished, this, [self, alert, merge, weak, targetUid, sources] {
        // Cancel, Escape and closing the dialog all end here, since none of them makes the merge
        // button the clicked one.
        if (!self || alert->clickedButton() != merge)
            return;
        // The outcome may arrive after the window was closed. The guarded pointer becomes null in
        // that case, and no warning is shown.
        QPointer<QWidget> parent = self->window();
        qmStartMerge(weak.lock(), targetUid, sources, [parent](const ZEMergeOutcome &outcome) {
            // Both kinds of trouble can occur in one merge and then share one dialog, each on its
            // own line. If neither did, the merge ends silently.
            QStringList lines;
            if (!outcome.problem.isEmpty())
                lines << qmLocalized(outcome.problem);
            if (!outcome.unreadable.isEmpty())
                lines << vel::lcn(QStringLiteral("merge.error.sourcesUnreadable"), outcome.unreadable.size());
            if (!lines.isEmpty() && parent)
                QMessageBox::warning(parent, qmLocalized(QStringLiteral("merge.alertTitle")), lines.join('\n'));
        });
    });
    alert->open();
}

// Returns the path of the file to print, or an empty text when there is none. `temporary` tells
// the caller whether the file was made for this print and has to be removed afterwards.
QString ZEDocumentListViewController::printFile(
    const QList<DocumentSchema *> &docs, bool formatted, bool duplex, bool *temporary, QString *title) const
{
    *temporary = false;
    auto library = m_library.lock();
    if (docs.isEmpty() || !library)
        return {};
    // One plain document is printed from its own file without a joined PDF. The path is not marked
    // temporary, so printDocuments() leaves the file in place for later use.
    if (!formatted && docs.size() == 1) {
        const std::optional<QUrl> url = qmAssetTempFileUrl(*docs.first(), *library);
        *title = promisedFileNameTorso(*docs.first());
        // A URL alone is not enough: the file has to exist as a regular file, or the print is
        // given up.
        return url && QFileInfo(url->toLocalFile()).isFile() ? url->toLocalFile() : QString();
    }
    ZEExport *exporter = ZEExport::of(*library);
    if (!exporter)
        return {};
    // The unique name keeps two prints from writing to the same file.
    const QString target = qmTemporaryFolder() + QLatin1Char('/') + qmUUID() + QStringLiteral(".pdf");
    *title = QStringLiteral("Belvora");
    if (formatted) {
        if (!exporter->formattedPDF(docs, duplex, true, true, target))
            return {};
    } else {
        // Documents without data are left out of the joined file, so three documents of which one
        // has no file give two parts.
        QList<QByteArray> items;
        for (DocumentSchema *doc : docs)
            if (auto data = qmAssetData(*doc))
                items << *data;
        // The returned text describes a problem, so an empty one means the file was written.
        if (!ZEExport::writeJoinedPDF(target, items, duplex).isEmpty())
            return {};
    }
    *temporary = true;
    return target;
}

void ZEDocumentListViewController::printDocuments(bool formatted, bool duplex)
{
    // The active records are printed, which is the whole list when nothing is selected.
    const QList<DocumentSchema *> docs = arrayController()->activeRecords();
    if (docs.isEmpty() || !window())
        return;
    bool temporary = false;
    QString title;
    const QString path = printFile(docs, formatted, duplex, &temporary, &title);
    // printFile() has already decided that there is nothing to print; no dialog appears.
    if (path.isEmpty())
        return;
    // Formatted pages have the paper's size already; documents' own pages are scaled down to fit.
    if (printHandler())
        printHandler()(path, title, !formatted, duplex);
    else
        qmPrintPdfWithDialog(path, title, window(), !formatted, duplex);
    // The file goes as soon as the call above returns, so a print handler has to be done with the
    // path by then and must not keep it for later.
    if (temporary)
        QFile::remove(path);
}

void ZEDocumentListViewController::setPrintHandler(PrintHandler handler)
{
    printHandler() = std::move(handler);
}

// The first argument chooses formatted pages, the second duplex. The names must stay as they are,
// because menus call these methods by name.
void ZEDocumentListViewController::doPrint(QObject *) { printDocuments(false, false); }
void ZEDocumentListViewController::doPrintDocuments(QObject *) { printDocuments(false, false); }
void ZEDocumentListViewController::doPrintDuplex(QObject *) { printDocuments(false, true); }
void ZEDocumentListViewController::doPrintDocumentsDuplex(QObject *) { printDocuments(false, true); }
void ZEDocumentListViewController::doPrintFormatted(QObject *) { printDocuments(true, false); }
void ZEDocumentListViewController::doPrintFormattedDuplex(QObject *) { printDocuments(true, true); }

// Collects the local files of the active documents for doShare(). The result can be shorter than
// the list of documents.
QStringList ZEDocumentListViewController::shareFiles() const
{
    QStringList files;
    auto library = m_library.lock();
    if (!library)
        return files;
    for (DocumentSchema *doc : arrayController()->activeRecords()) {
        // Documents without an asset are skipped before a temporary copy is asked for.
        if (!qmAsset(*doc))
            continue;
        // An existing copy is reused; a failed write leaves no file and the document out.
        const std::optional<QUrl> url = qmAssetTempFileUrl(*doc, *library);
        if (url && QFileInfo(url->toLocalFile()).isFile())
            files << url->toLocalFile();
    }
    return files;
}

void ZEDocumentListViewController::doShare(QObject *)
{
    const QStringList files = shareFiles();
    // Also reached when documents are selected but none of them has a file.
    if (files.isEmpty()) {
        QMessageBox::information(window(), qmLocalized(QStringLiteral("No documents to share")),
            qmLocalized(QStringLiteral("Please select documents to share.")));
        return;
    }
    // Linux has no sharing services: the list's own commands, mail and the file manager.
    QMenu menu(this);
    QPointer<ZEDocumentListViewController> self(this);
    // Runs the command from the event loop, once the menu's exec() has returned and the local menu
    // is gone; the commands open dialogs of their own. The timer hangs on the application, so
    // `self` is tested before the list is used, and the command is validated again because time
    // has passed.
    const auto later = [self](const char *action) {
        const QByteArray name(action);
        QTimer::singleShot(0, qApp, [self, name] {
            if (self && self->validateAction(name))
                QMetaObject::invokeMethod(self, name.constData(), Q_ARG(QObject *, nullptr));
        });
    };
    menu.addAction(qmLocalized(QStringLiteral("Export...")), this, [later] { later("doExport"); });
    menu.addAction(qmLocalized(QStringLiteral("Report...")), this, [later] { later("doReport"); });
    menu.addAction(qmLocalized(QStringLiteral("Print Documents...")), this, [later] { later("doPrintDocuments"); });
    menu.addAction(qmLocalized(QStringLiteral("Print Documents Formatted...")), this, [later] { later("doPrintFormatted"); });
    menu.addSeparator();
    // The files were gathered before the menu opened and are captured by value, so mail and file
    // manager get the same list whatever happens to the selection.
    menu.addAction(qmLocalized(QStringLiteral("Send by e-mail…")), this, [files] { qmSendFilesByMail(files); });
    menu.addAction(qmLocalized(QStringLiteral("Show in File Manager")), this, [files] { qmRevealInFileManager(files); });
    menu.exec(QCursor::pos());
}

// Starts the mail program with the files attached and returns at once. Success is silent; a
// failure is logged and shown to the user.
void qmSendFilesByMail(const QStringList &files, const QString &program)
{
    QStringList arguments;
    // Each file gets its own switch: a.pdf and b.pdf become --attach a.pdf --attach b.pdf.
    for (const QString &file : files)
        arguments << QStringLiteral("--attach") << file;
    // No parent: a mail program that xdg-email keeps in the foreground must outlive our quit (a
    // QProcess kills its child when destroyed); the object goes when the program ends.
    auto *process = new QProcess;
    // Output nobody reads is discarded, so a chatty program leaves nothing in our own output or
    // buffers.
    process->setStandardOutputFile(QProcess::nullDevice());
    const auto failed = [program](const QString &why) {
        qmLog().userWarn(QStringLiteral("#list %1 could not open an e-mail program: %2").arg(program, why));
        qmShowAlert(qmLocalized(QStringLiteral("No e-mail program could be opened.")),
            qmLocalized(QStringLiteral("Please attach the files to a message yourself.")));
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        // Only a start failure ends without finished().
        if (error != QProcess::FailedToStart)
            return;
        // This is the one way out when the program cannot be started, so the object is released
        // here. Other errors, such as a crash, are followed by finished(); handling them here as
        // well would show the alert twice.
        failed(process->errorString());
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
        [process, failed](int code, QProcess::ExitStatus status) {
            // The status is tested besides the code, since the exit code means nothing after a
            // crash.
            if (status != QProcess::NormalExit || code != 0)
                failed(QStringLiteral("exit code %1").arg(code));
            process->deleteLater();
        });
    // Arguments, never a shell line: file names come from documents.
    process->start(program, arguments);
}
