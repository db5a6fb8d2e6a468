#pragma once

#include <QHash>
#include <QList>
#include <QPageSize>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include "export/ColumnConfig.h"
#include "foundation/Decimal.h"
#include "library/ZELibraryModules.h"
#include "platform/zip/QmZipArchive.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DocumentSchema;
struct ZEExportPlan;
class LocalSchema;
class ZEBelvoraLibrary;

// What one export wrote and what went wrong, for the screen that started it (it reveals
// `written` and shows `problems`; the core has already logged each).
struct ZEExportResult {
    QStringList written; // files and folders written, in writing order; the ZIP alone with zip on
    QStringList problems; // one user-facing line per failure that changed the output
    bool templateProblem = false; // a name fell back to "item-<uid>"
    bool refused = false; // the destination was refused: nothing was written
    bool cancelled = false; // the user stopped the file step: what was written before stays (no ZIP)
};

// The library's exporter: the row model of the tabular files, the CSV and JSON writers and the
// layout driver. Options are never arguments: they are read from this device's settings record
// (LocalSchema, "lExport*") when the step that needs them runs.
//
// GUI thread only (it reads records of the main context). Writers never throw; failures are
// logged ("#export") and returned.
class ZEExport : public ZEExportModule
{
public:
    explicit ZEExport(std::weak_ptr<ZEBelvoraLibrary> library);
    // The library's exporter (made by the module factory src/app installs), or null.
    static ZEExport *of(const ZEBelvoraLibrary &library);
    std::shared_ptr<ZEBelvoraLibrary> library() const { return m_library.lock(); }

    // Writers that live in other modules (XLSX, DATEV, formatted and joined PDFs). Each writes its
    // file at the path and answers an empty text, or the user-facing reason of its failure (then
    // no file is left at the path). An unset writer is reported as a problem when its option is on.
    using Writer = std::function<QString(const QList<DocumentSchema *> &documents, const QString &path)>;
    Writer xlsxWriter; // "lExportXLSGrouped" is read by the writer itself
    // The same by uid, for exports by uid (exportXLSOfUids()); unset: their records are made.
    std::function<QString(const QStringList &uids, const QString &path)> xlsxUidsWriter;
    Writer datevWriter;
    // (documents, path, duplex): one formatted PDF of the documents
    std::function<QString(const QList<DocumentSchema *> &, const QString &, bool)> formattedPdfWriter;
    // (PDF files' bytes, path, duplex): the files joined page by page
    std::function<QString(const QList<QByteArray> &, const QString &, bool)> joinedPdfWriter;
    // (folder, archive): packs the folder's contents; qmZipFolderContents unless replaced (tests
    // make it fail).
    std::function<QmZipResult(const QString &, const QString &)> zipper;

    // --- rows ------------------------------------------------------------------------------------------
    // The stored "lExportColumns" when it is a non-empty array of dictionaries, taken as stored;
    // else the library's default column table.
    QVariantList exportColumns() const;
    // Titles of the visible columns that have a text title.
    QStringList exportHeaderTitles() const;
    // One value per visible column with a text id: text, Decimal, or null (QVariant::fromValue
    // (nullptr)) for no value; dates become short-date texts. None without library or columns.
    std::optional<QVariantList> exportRowValues(const DocumentSchema &document) const;
    // The same for many documents, one row each, sharing what the rows read once.
    QList<QVariantList> exportRowValues(const QList<DocumentSchema *> &documents) const;

    // --- files ------------------------------------------------------------------------------------------
    // The UTF-8 BOM, the header line, one line per document; every cell quoted with inner quotes
    // doubled, ";" between cells, a line feed after every line (also the last), no formula
    // neutralising. Replaces the file atomically. false (logged, reason in *problem) on failure.
    bool exportCSV(
        const QList<DocumentSchema *> &documents, const QString &path, QString *problem = nullptr) const;
    // The same file for the documents of these uids (missing and deleted ones left out), read a
    // batch at a time and let go, and written as it goes: memory does not grow with the number of
    // documents. GUI thread.
    bool exportCSV(const QStringList &uids, const QString &path, QString *problem = nullptr) const;
    // One JSON array of the documents' document JSON records (DocumentJSONWriter.h, written without
    // a library: no asset objects), no BOM, no trailing line feed.
    bool exportJSON(
        const QList<DocumentSchema *> &documents, const QString &path, QString *problem = nullptr) const;
    // The same file for the documents of these uids (missing and deleted ones left out, unsaved
    // changes as shown), their records made a batch at a time and let go, the file written as it
    // goes. GUI thread.
    bool exportJSONOfUids(const QStringList &uids, const QString &path, QString *problem = nullptr) const;
    // The workbook: one worksheet (grouped false) or one per category in title order, after an
    // "Unassigned" sheet of the documents whose category is absent or does not resolve. Each
    // sheet: bold header, one row per document, a bold sum formula under the summed columns,
    // widths from "col". Written under a temporary name and renamed, so a failure leaves no file;
    // answers empty, or "export.error.xlsWrite" (localised) after logging the reason.
    QString exportXLS(
        const QList<DocumentSchema *> &documents, const QString &path, bool groupedByCategory) const;
    // The same workbook for the documents of these uids, their records made a batch at a time.
    QString exportXLSOfUids(const QStringList &uids, const QString &path, bool groupedByCategory) const;
    // Spreadsheet column letters of an index from 0: 0 A, 25 Z, 26 AA, 701 ZZ, 702 AAA.
    static QString columnLetters(int index);
    // Worksheet names of one workbook: forbidden characters to blanks, trimmed of white space and
    // apostrophes, "Sheet" when empty, at most 31 characters, unique ignoring case (" (2)", ...).
    class SheetNames
    {
    public:
        QString sanitized(const QString &name);

    private:
        QSet<QString> m_used;
    };

    // The paper of the formatted PDF in points; A4 unless the screens hand in the printer's.
    QSizeF paperSize = QPageSize(QPageSize::A4).size(QPageSize::Point);
    // Every page of every document fitted into the content box of a page of paperSize (shrunk,
    // centred, rotation kept); with `numbers` inside a frame with the four corner texts of the
    // library's PDF templates. Duplex adds a blank page after an odd page count. Documents without
    // a PDF are left out, or with createPlaceholder shown as the placeholder page. Writes `fileUrl`
    // (a new file in the private temporary folder when empty) and answers its path; none (reason
    // in *problem, logged) when nothing can be written.
    std::optional<QString> formattedPDF(const QList<DocumentSchema *> &documents, bool duplex, bool numbers,
        bool createPlaceholder, const QString &fileUrl, QString *problem = nullptr) const;
    // Numbers on: 20 mm left, 10 mm right, 15 mm top and bottom; off: the whole page. PDF points
    // from the bottom left.
    static QRectF formattedContentBox(const QSizeF &paper, bool numbers);

    // The placeholder for a document without a stored PDF: one empty page of 595.2756 x 841.8898
    // points (A4), always the same bytes.
    static QByteArray placeholderPdfData();
    static bool exportPlaceholderPDF(const QString &path, QString *problem = nullptr);
    // The PDFs' pages one after another, unchanged; with duplex a blank page follows every
    // document of an odd page count, so each starts on a front side. Items that are no PDF are
    // left out. Nothing readable, or a failed write: no file, the failure logged and answered
    // ("export.error.pdfWrite"); the caller tells the user. A title given names the joined file
    // in its document information.
    static QString writeJoinedPDF(
        const QString &path, const QList<QByteArray> &items, bool duplex, const QString &title = QString());

    // The whole export into `target` (a folder name, or the ZIP file with zip on): DATEV, XLSX, CSV,
    // JSON, PDFs, originals, then the ZIP. Refuses (writing nothing) a destination that is, holds
    // or lies inside the open library's package or the application's data folder. A ZIP is
    // written beside the target under a temporary name and replaces an older archive only once it
    // is complete; when it fails, the exported files are kept in a folder next to the target.
    ZEExportResult exportPositions(const QList<DocumentSchema *> &documents, const QString &target, bool zip);

    // exportPositions() in three steps, so a screen can show progress and Cancel while the files
    // are written:
    //   prepareExport()   GUI thread: the destination, its folders, and every output that reads
    //                     records (DATEV, XLSX, CSV, JSON, formatted PDFs); lists the file copies
    //                     left to do. None when the export ended there (refused, no folder): the
    //                     result is then in *ended.
    //   runExportFiles()  any thread, once: the documents' PDFs and originals copied from their
    //                     assets, the joined PDF, then the ZIP; `cancelled` is read before each
    //                     file; progress(done, total) after each, on the calling thread. A
    //                     cancelled ZIP export leaves neither archive nor working folder.
    //   finishExport()    GUI thread: the result.
    // The plan holds the library's assets weakly: a library closed meanwhile reads nothing more.
    std::shared_ptr<ZEExportPlan> prepareExport(
        const QList<DocumentSchema *> &documents, const QString &target, bool zip, ZEExportResult *ended);
    // The same for the documents of these uids (missing and trashed ones left out, unsaved changes
    // as shown): their records are made only for the outputs that read them, the CSV file reads
    // the store's rows (exportCSV(uids)), the workbook and the JSON file a batch of records at a
    // time (exportXLSOfUids(), exportJSONOfUids()).
    std::shared_ptr<ZEExportPlan> prepareExport(
        const QStringList &uids, const QString &target, bool zip, ZEExportResult *ended);
    static void runExportFiles(ZEExportPlan &plan, const std::atomic<bool> &cancelled,
        const std::function<void(int done, int total)> &progress = {});
    static int exportFileCount(const ZEExportPlan &plan);
    static ZEExportResult finishExport(ZEExportPlan &plan);

    // The cell text of one value (exposed for the tests and the XLSX writer's text cells).
    static QString csvCellText(const QVariant &value);
    // Folders that no export may touch: the open library's package and the application's data
    // folder (absolute, cleaned).
    QStringList protectedFolders() const;

private:
    // What every row of one file shares: the visible column ids, the sign option, the rates.
    struct RowModel {
        QStringList ids;
        QList<ColumnsConfigExportHelper::Key> keys; // the ids resolved once
        bool sign = false;
        std::optional<QList<double>> rates;
        bool ratesRead = false;
        ColumnValueReader reader; // what the rows of the file share
    };
    std::optional<RowModel> rowModel() const;
    QVariantList rowValues(RowModel &model, const DocumentSchema &document) const;
    // The same row as cells (none, text or amount; dates become short-date texts), into `cells`.
    void rowCells(RowModel &model, const DocumentSchema &document, QList<ColumnCell> &cells) const;
    LocalSchema *settings() const;
    // (part, force): hands the part to the file (emptying it) once it is large, or at once with force.
    using PartWriter = std::function<void(QByteArray &, bool)>;
    // The CSV file: BOM and header, then what `rows` appends (false: the rows could not be read).
    bool writeCSV(const QString &path, const std::function<bool(RowModel &, PartWriter &)> &rows,
        QString *problem) const;
    void appendCsvRow(RowModel &model, const DocumentSchema &document, QByteArray &out) const;
    // The rows of the uids' documents for exportCSV(uids): from their stored values, or (for
    // columns that read whole records) from their records a batch at a time.
    bool storedCsvRows(RowModel &model, const QStringList &uids, PartWriter &write) const;
    // A chunk of the rows readStoreOrder() reads, on a thread of its own: each row's place among the
    // uids, the place after the row before the chunk, a reader of its own, and each row's stored
    // values (valid until the next call of `document`).
    struct StoredRows {
        qsizetype from;
        const std::vector<qsizetype> &places;
        ColumnValueReader &reader;
        const std::function<const ColumnStoredDocument &(size_t row)> &document;
    };
    // What a chunk was made into: run on the calling thread, one chunk after the other in the
    // store's order.
    using StoredRowsFormat = std::function<std::function<void()>(const StoredRows &rows)>;
    // Before the rows are made: by the uids' place, whether the store holds the document's row, and
    // the unsaved documents shown (their records).
    using StoredRowsReady = std::function<void(
        const std::vector<bool> &stored, const QHash<qsizetype, const DocumentSchema *> &changed)>;
    enum class StoreOrder { done, notOrdered, failed };
    // The documents of the library (not deleted) the store holds; 0 without a library.
    qsizetype storedDocumentCount() const;
    // The uids' documents of a large export (the uids at least a quarter of the library's
    // `documents`, storedDocumentCount(), none twice) read from the whole library in the store's order, in two passes: their rows' own
    // columns, then the index, whose rows are made on other threads while the store is read.
    // Unless `anyOrder`, only when the store holds them in the uids' order (notOrdered: nothing
    // was read). `alsoRead`: stored keys read besides the model's columns. `missed`: the places of
    // rows read by the first pass and not by the second (another device saved in between).
    StoreOrder readStoreOrder(RowModel &model, const QStringList &uids, qsizetype documents, const QStringList &alsoRead,
        bool anyOrder, const StoredRowsReady &ready, const StoredRowsFormat &format,
        std::vector<qsizetype> *missed) const;
    // One row from stored values; any thread, each with a reader of its own.
    static void storedCsvRow(const RowModel &model, ColumnValueReader &reader,
        const ColumnStoredDocument &row, QList<ColumnCell> &cells, QByteArray &out);
    // Its cells (dates as short-date texts), as rowCells() makes them of a record.
    static void storedCells(
        const RowModel &model, ColumnValueReader &reader, const ColumnStoredDocument &row, QList<ColumnCell> &cells);
    // The uids' documents in their order, a batch at a time, without making their records: each as
    // its stored values (those of storedKeys() the model's columns read, and its currency, contact
    // and category) or, when the main context holds unsaved changes of it, as that record. Missing,
    // deleted and trashed ones are left out. batchDone after each batch. False when the store cannot
    // be read.
    using StoredVisitor = std::function<void(const ColumnStoredDocument *stored, const DocumentSchema *record)>;
    bool forEachStoredDocument(RowModel &model, const QStringList &uids, const StoredVisitor &visit,
        const std::function<void()> &batchDone = {}) const;
    bool recordCsvRows(RowModel &model, const QStringList &uids, PartWriter &write) const;
    // Whether the CSV file's columns read whole records (the export file name).
    bool csvReadsRecords() const;
    // The documents of the uids in their order, a batch at a time (missing and deleted ones left
    // out, unsaved ones as the main context shows them); each batch's records are let go once
    // `batch` has seen them.
    void forEachRecordBatch(const QStringList &uids,
        const std::function<void(const QList<const DocumentSchema *> &)> &batch) const;
    // A worksheet's rows: each its cells and the currency its amounts are in, handed to the visitor;
    // or its stored values (as forEachStoredDocument() reads them, made into cells by storedCells()
    // with the model's reader as it is when the row is handed on) and its currency.
    using RowVisitor = std::function<void(const QList<ColumnCell> &cells, const QString &currency)>;
    using StoredRowVisitor = std::function<void(const ColumnStoredDocument &stored, const QString &currency)>;
    // A cell as the workbook writes it: an amount (its number as the sheet holds it), or a text
    // (cut to a cell's length, its UTF-8 in PlacedRows::texts), or nothing.
    struct SheetCell {
        Decimal amount;
        double number = 0;
        qsizetype text = -1; // where its bytes start in texts, -1 for none
        bool isAmount = false;
    };
    // Rows made into the workbook's cells on any thread, each with its row of the sheet (from 0
    // below the header; rows may come in any order and in any batch): `width` cells a row, the
    // currency of its amounts, and whether the currency column names that currency.
    struct PlacedRows {
        explicit PlacedRows(const RowModel &model);
        int width = 0;
        qsizetype currencyColumn = -1;
        std::vector<quint32> rows;
        std::vector<SheetCell> cells;
        QByteArray texts; // each text's UTF-8 followed by a NUL
        QStringList currencies;
        std::vector<bool> named;
        void add(quint32 row, const QList<ColumnCell> &made, const QString &currency);
        // Row r of `from` (of the same model) as row `row`.
        void add(quint32 row, const PlacedRows &from, size_t r);
        void clear();
    };
    using PlacedRowsVisitor = std::function<void(PlacedRows &&rows)>;
    struct XlsSheet {
        std::optional<QString> name; // none: the default name
        // Hands every row to one of the visitors (the first two the next row each, the last rows
        // placed); false when they cannot be read.
        std::function<bool(RowModel &model, const RowVisitor &, const StoredRowVisitor &, const PlacedRowsVisitor &)>
            rows;
    };
    // `libraryCurrency` names the sum row of the amounts in the library's currency.
    QString writeXLS(const QList<XlsSheet> &sheets, const QString &path, const QString &libraryCurrency) const;
    class SheetRowWriter;
    // A worksheet's rows of the uids' documents, read as readStoreOrder() reads them (the rows kept
    // in the uids' order, whatever the store's) and handed on placed. With `atPlaces` each row is
    // the uid's place (the caller has left out those not there), else the documents there are
    // counted.
    StoreOrder storeOrderSheet(RowModel &model, const QStringList &uids, qsizetype documents, const QString &libraryCurrency,
        bool atPlaces, const PlacedRowsVisitor &placed) const;
    std::shared_ptr<ZEExportPlan> prepareExport(const QList<DocumentSchema *> &documents,
        const QStringList *byUid, const QString &target, bool zip, ZEExportResult *ended);
    std::weak_ptr<ZEBelvoraLibrary> m_library;
};

// Whether `path` is, holds or lies inside one of the folders (after resolving symbolic links of the
// part that exists).
bool qmPathTouchesFolders(const QString &path, const QStringList &folders);
