#pragma once

#include "library/ZETreeObject.h"
#include "uikit/ZEMenuDelegate.h"

#include <QByteArray>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QSplitter;
class DocumentListDestinationManager;
class DocumentSchema;
class QListView;
class QmDefaults;
class QmManagedObjectContext;
class QmView;
class ZEDocumentCellDelegate;
class ZEBelvoraLibrary;
class ZEDocumentArrayController;
class ZEDocumentListController;
class ZEFilterViewController;
class ZETableView;

// The document list on screen: the table of the documents of one sidebar node (search text and
// filter of its library window applied), and the list's commands for the window's menus. The
// headless work (filter, fetch, sort, selection, commands) is ZEDocumentListController's.
//
// Commands are invokable by name for the action router (doTrash, doConfirm, doSortByDate, copy,
// ...); validateAction() disables what has nothing to act on. While shown in a ZEBelvoraWindow the
// list is one of its supplemental targets, so menu commands reach it without the focus.
//
// Copy and drag hand the selected documents to the exchange layer through copyHandler() and the
// array controller's drag writer; until those are installed, copy does nothing and rows cannot be
// dragged.
//
// Thread: GUI thread.
class ZEDocumentListViewController : public QWidget, public ZEMenuDelegate
{
    Q_OBJECT
public:
    explicit ZEDocumentListViewController(const std::shared_ptr<ZEBelvoraLibrary> &library, QWidget *parent = nullptr);
    // Over a context without a library (the search text then lives in the list alone).
    ZEDocumentListViewController(QmManagedObjectContext *moc, const std::shared_ptr<ZEBelvoraLibrary> &library,
        QWidget *parent = nullptr);
    ~ZEDocumentListViewController() override;

    ZEDocumentListController *listController() const { return m_list; }
    ZEDocumentArrayController *arrayController() const;
    ZETableView *tableView() const { return m_table; }
    ZEFilterViewController *filterViewController() const { return m_filterBar; }
    QListView *cardView() const { return m_cards; }
    ZEDocumentCellDelegate *cellDelegate() const { return m_cellDelegate; }
    QmView *destinationView() const { return m_destination; }
    DocumentListDestinationManager *destinationManager() const { return m_manager; }

    // --- forms -----------------------------------------------------------------------------------
    // The card form (one card per document with its status marks; sort from "sortByField" and
    // "sortAscending") or the table form (columns; the user's column order, widths and hidden
    // columns in "ZEDocumentTableView.columnConfig", its sort in "ZEDocumentTableView.sortConfig",
    // both of the given user defaults, standard unless set before the first setTableForm()).
    // Restoring writes neither key; moving, resizing, hiding and sorting write them.
    void setTableForm(bool table);
    bool isTableForm() const { return m_tableForm; }
    void setLayoutDefaults(QmDefaults *defaults) { m_defaults = defaults; }
    // The table's column identifiers, in model order.
    static const QStringList &columnIdentifiers();
    void saveColumnConfiguration();
    void restoreColumnConfiguration();
    void saveSortConfiguration();
    void restoreSortConfiguration();

    // The sidebar node to show (the modifiers of the click that chose it keep the search).
    void setRepresentedObject(const ZETreeObjectPtr &node, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QList<DocumentSchema *> selectedDocs() const;

    // What copy does with the selected documents (writes them to the clipboard); installed by the
    // exchange layer.
    using CopyHandler = std::function<void(const QList<DocumentSchema *> &docs, ZEBelvoraLibrary *library)>;
    static void setCopyHandler(CopyHandler handler);

    // Ends the list's working life (the window replaces or closes it); a second call does nothing.
    void performDeinit();

    Q_INVOKABLE bool validateAction(const QByteArray &action) const;

    // The rows' context menu: open, open original, show in file manager, confirm, unconfirm, flag,
    // copy, trash. A click on a row outside the selection selects that row first; the clicked
    // document is kept by uid (clickedUid()), so a later re-sort cannot point it at another row. A
    // click below the rows keeps the selection and leaves no clicked document.
    std::optional<QMenu *> menuForView(QWidget *view, const QPoint &pos) override;
    void updateMenuVisibility(QMenu *menu) override;
    QString clickedUid() const { return m_clickedUid; }
    // The Delete command: the selection to the trash, or, when every selected document is in the
    // trash already, deleted for good after asking.
    Q_INVOKABLE void doDelete(QObject *sender);
    Q_INVOKABLE void doTrash(QObject *sender);
    Q_INVOKABLE void doTrashRestore(QObject *sender);
    Q_INVOKABLE void doTrashDeletePermanently(QObject *sender);
    Q_INVOKABLE void doConfirm(QObject *sender);
    Q_INVOKABLE void doConfirmAndPaid(QObject *sender);
    Q_INVOKABLE void doUnconfirm(QObject *sender);
    Q_INVOKABLE void doFlag(QObject *sender);
    Q_INVOKABLE void doSortByDate(QObject *sender);
    Q_INVOKABLE void doSortByPaymentDate(QObject *sender);
    Q_INVOKABLE void doSortByGross(QObject *sender);
    Q_INVOKABLE void doSortByCurrency(QObject *sender);
    Q_INVOKABLE void doSortByProvider(QObject *sender);
    Q_INVOKABLE void doSortByCategory(QObject *sender);
    Q_INVOKABLE void doSortByUpdated(QObject *sender);
    Q_INVOKABLE void doSortAscending(QObject *sender);
    Q_INVOKABLE void doSortDescending(QObject *sender);
    Q_INVOKABLE void doMoveUp(QObject *sender);
    Q_INVOKABLE void doMoveDown(QObject *sender);
    Q_INVOKABLE void doShowDashboard(QObject *sender);
    Q_INVOKABLE void copy(QObject *sender);
    // The selected document's PDF copy, or its original's; a file that may not be opened (see
    // qmOpenDecision) is shown in the file manager instead.
    Q_INVOKABLE void doOpenDocument(QObject *sender);
    Q_INVOKABLE void doOpenOriginal(QObject *sender);
    Q_INVOKABLE void doRevealInFileManager(QObject *sender);
    // Contact Support with documents selected: the copies of their PDFs and originals (written
    // to the temporary asset folders when missing) go to the support form's handler.
    Q_INVOKABLE void doShowSupportForm(QObject *sender);
    static void setSupportFormHandler(std::function<void(const QStringList &documentFiles)> handler);
    // The export options sheet for the active records (the selection, else every row); an empty
    // list exports what the library's own export takes (neither deleted, archived nor busy).
    Q_INVOKABLE void doExport(QObject *sender);
    // A new document in the current node (its category, contact, or tag with Alt or Shift held).
    Q_INVOKABLE void doNewEntry(QObject *sender);
    Q_INVOKABLE void doDuplicateEntry(QObject *sender);
    Q_INVOKABLE void doMenuCredit(QObject *sender);
    Q_INVOKABLE void doMenuDebit(QObject *sender);
    Q_INVOKABLE void doMenuDocument(QObject *sender);
    Q_INVOKABLE void doMenuPaid(QObject *sender);
    Q_INVOKABLE void doMenuPaidToday(QObject *sender);
    // Where the selected documents came from: web addresses open in the browser (http, https,
    // mailto only); local files are opened like a document's copy (never a program) or shown.
    Q_INVOKABLE void doMenuOpenOriginalSourceFiles(QObject *sender);
    Q_INVOKABLE void doMenuShowOriginalSourceFiles(QObject *sender);
    // Merges the other selected documents into the right-clicked one (kept by uid), after asking.
    Q_INVOKABLE void doMergeDocuments(QObject *sender);
    // Printing the active records: one document's own PDF as it is, else one joined (or
    // formatted) temporary PDF, through the print dialog to the printing system; the temporary
    // file is removed afterwards.
    Q_INVOKABLE void doPrint(QObject *sender);
    Q_INVOKABLE void doPrintDocuments(QObject *sender);
    Q_INVOKABLE void doPrintDuplex(QObject *sender);
    Q_INVOKABLE void doPrintDocumentsDuplex(QObject *sender);
    Q_INVOKABLE void doPrintFormatted(QObject *sender);
    Q_INVOKABLE void doPrintFormattedDuplex(QObject *sender);
    // The PDF file to print for the documents (a temporary one unless one plain document), or
    // empty; *temporary tells whether the caller removes it. *title: the print job's title.
    QString printFile(const QList<DocumentSchema *> &docs, bool formatted, bool duplex, bool *temporary,
        QString *title) const;
    // What printing does with that file (default: the print dialog, then the printing system;
    // fitToPage for documents' own pages, duplex preset); replaceable for tests.
    using PrintHandler = std::function<void(const QString &path, const QString &title, bool fitToPage, bool duplex)>;
    static void setPrintHandler(PrintHandler handler);
    // Sharing: the selected documents (else every row) as file copies, offered in a menu of the
    // list's own commands, "Send by e-mail…" and "Show in File Manager".
    Q_INVOKABLE void doShare(QObject *sender);
    QStringList shareFiles() const;
    // The merge target: in the context menu the right-clicked document; from the menu bar the
    // selected document of the current row, else the first selected.
    DocumentSchema *clickedDocument() const;
    // The report sheet for the same documents (one at a time).
    Q_INVOKABLE void doReport(QObject *sender);
    // The documents doExport() would take; rows follow the current filter and sort.
    QList<DocumentSchema *> exportedDocs() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void headerClicked(int column);
    void headerMenu(const QPoint &pos);
    void setupDestination();
    void scrollTo(const QString &uid);
    void open(DocumentSchema *document, bool original, bool reveal);
    void printDocuments(bool formatted, bool duplex);
    bool canMerge() const;
    // What the menus ask of the selection, read once per selection and save.
    struct SelectionFacts {
        qsizetype count = 0;
        bool someUnlocked = false, someUnconfirmed = false, someUnconfirmedReceipt = false,
             someConfirmedUnlocked = false, someUnpaidReceipt = false, someAsset = false,
             someOriginal = false, someSource = false, someFileSource = false, someTrashed = false,
             someNotTrashed = false, someUntrashedUnlocked = false;
    };
    SelectionFacts selectionFacts() const;
    // Whether a document that a plain print takes (the selection, else the list) has a file.
    bool someActiveFile() const;
    mutable SelectionFacts m_facts;
    mutable QStringList m_factsUids;
    mutable bool m_factsValid = false;

    std::weak_ptr<ZEBelvoraLibrary> m_library;
    ZEDocumentListController *m_list = nullptr;
    ZETableView *m_table = nullptr;
    ZEFilterViewController *m_filterBar = nullptr;
    QListView *m_cards = nullptr;
    ZEDocumentCellDelegate *m_cellDelegate = nullptr;
    QmView *m_destination = nullptr;
    DocumentListDestinationManager *m_manager = nullptr;
    QmDefaults *m_defaults = nullptr;
    bool m_tableForm = true;
    bool m_layoutObserved = false;
    bool m_restoringLayout = false;
    bool m_deinit = false;
    QMenu *m_menu = nullptr;
    QString m_clickedUid;
    bool m_inContextMenu = false; // the context menu asks or acts (its merge target is the right-click's)
    QSplitter *m_splitter = nullptr;
    bool m_splitSized = false;
};

// Hands the files to the desktop's mail program as attachments of a new message (`program`:
// xdg-email, replaceable for tests). Returns at once; when no mail program can be opened the user
// is told through qmShowAlert(). GUI thread.
void qmSendFilesByMail(const QStringList &files, const QString &program = QStringLiteral("xdg-email"));

class QMenuBar;
// The window's "Documents" menu: the list's commands, sent through the window's action chain to
// the list on screen (disabled while none takes them). GUI thread.
void qmAddDocumentListMenu(QMenuBar *bar, QWidget *window);
