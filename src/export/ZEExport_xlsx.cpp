// The XLSX workbook of ZEExport.
#include "export/ZEExport.h"

#include "export/ColumnConfig.h"
#include "export/ExportTexts.h"
#include "foundation/Decimal.h"
#include "foundation/QmCollation.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/CategorySchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "platform/xlsx/QmXlsxWorkbook.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

QString ZEExport::columnLetters(int index)
{
    QString letters;
    int n = index;
    while (true) {
        letters.prepend(QChar(u'A' + n % 26));
        if (n <= 25)
            break;
        n = n / 26 - 1;
    }
    return letters;
}

QString ZEExport::SheetNames::sanitized(const QString &name)
{
    const QString forbidden = QStringLiteral("[]:*?/\\");
    QString cleaned;
    for (const char32_t c : name.toUcs4()) {
        const bool bad = c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 || c == 0x85
            || (c < 0x80 && forbidden.contains(QChar(char16_t(c))));
        cleaned += bad ? QStringLiteral(" ") : QString::fromUcs4(&c, 1);
    }
    cleaned = cleaned.trimmed();
    while (cleaned.startsWith(QLatin1Char('\'')))
        cleaned.remove(0, 1);
    while (cleaned.endsWith(QLatin1Char('\'')))
        cleaned.chop(1);
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("Sheet");
    cleaned = qmCutToScalars(cleaned, QmXlsxWorkbook::kMaxSheetName);
    QString candidate = cleaned;
    for (int n = 2; m_used.contains(candidate.toLower()); ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        candidate = qmCutToScalars(cleaned, QmXlsxWorkbook::kMaxSheetName - int(suffix.size())) + suffix;
    }
    m_used.insert(candidate.toLower());
    return candidate;
}

namespace
{
// The currency a document's amounts are in: its own, else the library's.
QString currencyOf(const DocumentSchema &doc)
{
    const QString code = doc.stringValue(QStringLiteral("currencyCode"));
    return code.isEmpty() ? doc.defaultCurrencyCode() : code;
}

// A currency code as a SUMIF criterion that matches only itself: its wildcards and quotes escaped.
QString criterion(QString code)
{
    code.replace(QLatin1Char('~'), QLatin1String("~~"))
        .replace(QLatin1Char('*'), QLatin1String("~*"))
        .replace(QLatin1Char('?'), QLatin1String("~?"))
        .replace(QLatin1Char('"'), QLatin1String("\"\""));
    return code;
}
} // namespace

// The rows of a sheet put into the workbook by a thread of its own, a batch at a time and in their
// order, while the next rows are read: reading the store's rows, making their cells and filling the
// workbook took about as long each. Only that thread touches what `write` fills until finish()
// returns. Stored rows are made into cells there, each with a reader of its own (as the CSV
// file's rows are); placed rows come made, with their rows.
ZEExport::PlacedRows::PlacedRows(const RowModel &model)
    : width(int(model.ids.size()))
    , currencyColumn(model.ids.indexOf(QStringLiteral("currency")))
{
}

void ZEExport::PlacedRows::add(quint32 row, const QList<ColumnCell> &made, const QString &currency)
{
    rows.push_back(row);
    currencies.append(currency);
    named.push_back(currencyColumn >= 0 && made.value(currencyColumn).text == currency);
    for (int c = 0; c < width; ++c) {
        SheetCell cell;
        if (c < made.size()) {
            const ColumnCell &from = made.at(c);
            if (from.kind == ColumnCell::Kind::amount) {
                cell.isAmount = true;
                cell.amount = from.amount;
                cell.number = from.amount.toDouble();
            } else if (from.kind == ColumnCell::Kind::text && !from.text.isEmpty()) {
                cell.text = texts.size();
                texts += qmCutToScalars(from.text, QmXlsxWorkbook::kMaxText).toUtf8();
                texts += '\0';
            }
        }
        cells.push_back(cell);
    }
}

void ZEExport::PlacedRows::add(quint32 row, const PlacedRows &from, size_t r)
{
    rows.push_back(row);
    currencies.append(from.currencies.at(qsizetype(r)));
    named.push_back(from.named[r]);
    for (int c = 0; c < width; ++c) {
        SheetCell cell = from.cells[r * size_t(width) + size_t(c)];
        if (cell.text >= 0) {
            const char *text = from.texts.constData() + cell.text;
            cell.text = texts.size();
            texts.append(text, qsizetype(std::strlen(text)) + 1);
        }
        cells.push_back(cell);
    }
}

void ZEExport::PlacedRows::clear()
{
    rows.clear();
    cells.clear();
    texts.clear();
    currencies.clear();
    named.clear();
}

class ZEExport::SheetRowWriter
{
public:
    // Row r of the rows.
    using Write = std::function<void(const PlacedRows &rows, size_t r)>;
    using Cells = std::function<void(ColumnValueReader &reader, const ColumnStoredDocument &stored, QList<ColumnCell> &cells)>;
    SheetRowWriter(const RowModel &model, Write write, Cells cells)
        : m_write(std::move(write))
        , m_cells(std::move(cells))
        , m_made(model)
        , m_batch { {}, PlacedRows(model) }
        , m_thread([this] { run(); })
    {
    }
    ~SheetRowWriter() { finish(); }
    void add(const QList<ColumnCell> &cells, const QString &currency)
    {
        m_batch.rows.push_back({ cells, currency, {}, {}, {}, nullptr, {} });
        if (m_batch.rows.size() >= kBatch)
            hand();
    }
    // A stored row of `width` values, made into cells with a copy of `reader` as it is now (one
    // copy a batch: the reader is prepared once for a sheet's rows).
    void addStored(const ColumnStoredDocument &stored, int width, const ColumnValueReader &reader,
        const QString &currency)
    {
        if (!m_prepared)
            m_prepared = std::make_shared<const ColumnValueReader>(reader);
        m_batch.rows.push_back({ {}, currency, std::vector<QVariant>(stored.values, stored.values + width),
            stored.contactTitle, stored.categoryTitle, stored.context, m_prepared });
        if (m_batch.rows.size() >= kBatch)
            hand();
    }
    void addPlaced(PlacedRows &&rows)
    {
        hand();
        m_batch.placed = std::move(rows);
        hand();
    }
    // Waits until every row added is in the workbook.
    void finish()
    {
        if (!m_thread.joinable())
            return;
        hand();
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }

private:
    struct Row {
        QList<ColumnCell> cells;
        QString currency;
        // A stored row: its values and what its cells are made with.
        std::vector<QVariant> values;
        QString contactTitle, categoryTitle;
        QmManagedObjectContext *context = nullptr;
        std::shared_ptr<const ColumnValueReader> reader;
    };
    // Rows that follow the rows before them, or placed ones.
    struct Batch {
        std::vector<Row> rows;
        PlacedRows placed;
        bool empty() const { return rows.empty() && placed.rows.empty(); }
        void clear()
        {
            rows.clear();
            placed.clear();
        }
    };
    static constexpr size_t kBatch = 500;
    static constexpr size_t kQueued = 8; // batches waiting at most: memory stays bounded
    void hand()
    {
        if (m_batch.empty())
            return;
        {
            std::unique_lock lock(m_mutex);
            m_space.wait(lock, [this] { return m_queue.size() < kQueued; });
            m_queue.push_back(std::move(m_batch));
        }
        m_batch.clear();
        m_prepared.reset();
        m_ready.notify_one();
    }
    void run()
    {
        for (;;) {
            std::optional<Batch> taken;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_done; });
                if (m_queue.empty())
                    return;
                taken.emplace(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            const Batch &batch = *taken;
            m_space.notify_one();
            for (const Row &row : batch.rows) {
                m_made.clear();
                if (!row.reader) {
                    m_made.add(m_next++, row.cells, row.currency);
                    m_write(m_made, 0);
                    continue;
                }
                if (row.reader != m_readerFrom) {
                    m_reader = *row.reader;
                    m_readerFrom = row.reader;
                }
                ColumnStoredDocument stored;
                stored.values = row.values.data();
                stored.context = row.context;
                stored.contactTitle = row.contactTitle;
                stored.categoryTitle = row.categoryTitle;
                m_cells(m_reader, stored, m_cellsMade);
                m_made.add(m_next++, m_cellsMade, row.currency);
                m_write(m_made, 0);
            }
            for (size_t r = 0; r < batch.placed.rows.size(); ++r)
                m_write(batch.placed, r);
        }
    }
    Write m_write;
    Cells m_cells;
    // The reading thread's: the reader rows are handed with.
    std::shared_ptr<const ColumnValueReader> m_prepared;
    // The writing thread's.
    ColumnValueReader m_reader;
    std::shared_ptr<const ColumnValueReader> m_readerFrom;
    QList<ColumnCell> m_cellsMade;
    PlacedRows m_made;
    quint32 m_next = 0; // the row of the next one that follows
    Batch m_batch; // the reading thread's own
    std::mutex m_mutex;
    std::condition_variable m_ready, m_space;
    std::deque<Batch> m_queue;
    bool m_done = false;
    std::thread m_thread; // last: it starts once the rest is made
};

QString ZEExport::writeXLS(const QList<XlsSheet> &sheets, const QString &path, const QString &libraryCurrency) const
{
    const QString part = path + QStringLiteral(".part-") + qmUUID();
    const auto fail = [&](const QString &reason) {
        QFile::remove(part);
        // A place the user chose that cannot be written: told with the export's other problems, by
        // the file's name and why.
        qmLog().userWarn(QStringLiteral("#export Failed to create XLS file at %1: %2").arg(path, reason));
        return vel::lcText(QStringLiteral("The Excel file %1 could not be written: %2")).arg(QFileInfo(path).fileName(), reason);
    };
    auto book = QmXlsxWorkbook::create(part);
    if (!book)
        return fail(qmExportWriteProblem(part, vel::lcText(QStringLiteral("the workbook cannot be created"))));

    const QVariantList columns = exportColumns();
    const QStringList titles = exportHeaderTitles();
    SheetNames names;
    const auto addSheet = [&](const std::optional<QString> &name) {
        const QString sheet = name ? names.sanitized(*name) : QString();
        if (!book->addWorksheet(sheet)) {
            qmLog().warning(
                QStringLiteral("#export Failed to add worksheet '%1', falling back to default name")
                    .arg(name ? sheet : QStringLiteral("nil")));
            (void)book->addWorksheet();
        }
    };
    bool rowsRead = true;
    const auto writeRows = [&](const XlsSheet &sheet) {
        quint32 row = 0;
        for (int c = 0; c < titles.size(); ++c)
            book->writeString(row, quint16(c), titles.at(c), QmXlsxWorkbook::Format::header);
        ++row;
        auto model = rowModel();
        // What the sum rows need, per row (rows may come in any order): the currency of its
        // amounts (an index into `codes`, -1 for a row not filled) and per column its amounts
        // (NaN: none); tallied in the rows' order once all are in.
        std::vector<int> rowCurrency;
        size_t rowCount = 0;
        QStringList codes;
        std::vector<std::vector<Decimal>> amounts(model ? size_t(model->ids.size()) : 0); // by column
        bool currencyColumnNamesEach = true;
        const qsizetype currencyColumn = model ? model->ids.indexOf(QStringLiteral("currency")) : -1;
        const SheetRowWriter::Write fill = [&](const PlacedRows &rows, size_t r) {
            const quint32 index = rows.rows[r];
            const QString &code = rows.currencies.at(qsizetype(r));
            // Room for rows to come: they mostly come in their order.
            if (rowCurrency.size() <= index)
                rowCurrency.resize(std::max(size_t(index) + 1, rowCurrency.size() * 2), -1);
            rowCount = std::max(rowCount, size_t(index) + 1);
            qsizetype known = codes.indexOf(code);
            if (known < 0) {
                known = codes.size();
                codes.append(code);
            }
            rowCurrency[index] = int(known);
            if (!rows.named[r])
                currencyColumnNamesEach = false;
            const quint32 row = index + 1;
            const SheetCell *cells = rows.cells.data() + r * size_t(rows.width);
            for (int c = 0; c < rows.width; ++c) {
                const SheetCell &cell = cells[c];
                if (cell.isAmount) {
                    // The cell keeps the value; Excel holds numbers as doubles.
                    book->writeNumber(row, quint16(c), cell.number);
                    if (!cell.amount.isNaN()) {
                        std::vector<Decimal> &column = amounts[size_t(c)];
                        if (column.size() <= index)
                            column.resize(rowCurrency.size(), Decimal::nan());
                        column[index] = cell.amount;
                    }
                } else if (cell.text >= 0) {
                    book->writeUtf8(row, quint16(c), rows.texts.constData() + cell.text);
                }
            }
        };
        if (model) {
            const RowModel &rows = *model;
            SheetRowWriter writer(rows, fill, [&rows](ColumnValueReader &reader, const ColumnStoredDocument &stored, QList<ColumnCell> &cells) {
                storedCells(rows, reader, stored, cells);
            });
            const int width = int(ColumnValueReader::storedKeys().size());
            if (!sheet.rows(
                    *model, [&writer](const QList<ColumnCell> &cells, const QString &code) { writer.add(cells, code); },
                    [&](const ColumnStoredDocument &stored, const QString &code) {
                        writer.addStored(stored, width, model->reader, code);
                    },
                    [&writer](PlacedRows &&placed) { writer.addPlaced(std::move(placed)); }))
                rowsRead = false;
            writer.finish();
        }
        // Per column its total and its total per currency, in the order the currencies first
        // appear (the sum rows put the library's first).
        QStringList currencies;
        QMap<int, Decimal> totals;
        QMap<int, QMap<QString, Decimal>> currencyTotals;
        for (size_t i = 0; i < rowCount; ++i) {
            if (rowCurrency[i] < 0)
                continue;
            const QString &code = codes.at(rowCurrency[i]);
            if (!currencies.contains(code))
                currencies.append(code);
            for (int c = 0; c < int(amounts.size()); ++c) {
                const std::vector<Decimal> &column = amounts[size_t(c)];
                if (i >= column.size() || column[i].isNaN())
                    continue;
                totals[c] = totals.value(c, Decimal(0)) + column[i];
                Decimal &sum = currencyTotals[c][code];
                sum = sum.isNaN() ? column[i] : sum + column[i];
            }
        }
        const quint32 lastRow = quint32(rowCount) + 1; // the last row of documents, counted from 1 as the sheet does
        // Amounts in each document's own currency are summed per currency, against the currency
        // column or, where it is not shown or not filled for every row, a column of its own.
        const bool several = currencies.size() > 1;
        if (several) {
            const bool librarySummed = std::any_of(columns.cbegin(), columns.cend(), [](const QVariant &entry) {
                const QVariantMap column = entry.toMap();
                return !qmColumnFlag(column, QStringLiteral("hidden")) && qmColumnFlag(column, QStringLiteral("sum"))
                    && !qmColumnInDocumentCurrency(column.value(QStringLiteral("id")).toString());
            });
            currencies = qmSumRowCurrencies(currencies, libraryCurrency, librarySummed);
        }
        QString criteria;
        if (several) {
            qsizetype at = currencyColumnNamesEach ? currencyColumn : titles.size();
            if (!currencyColumnNamesEach) {
                book->writeString(
                    0, quint16(at), vel::lcText(QStringLiteral("Currency")), QmXlsxWorkbook::Format::header);
                for (size_t i = 0; i < rowCount; ++i)
                    if (rowCurrency[i] >= 0)
                        book->writeString(quint32(i + 1), quint16(at), codes.at(rowCurrency[i]));
            }
            const QString L = columnLetters(int(at));
            criteria = L + QStringLiteral("2:") + L + QString::number(lastRow);
            for (qsizetype i = 0; i < currencies.size(); ++i)
                book->writeString(lastRow + quint32(i), quint16(at), currencies.at(i), QmXlsxWorkbook::Format::header);
        }
        int j = 0;
        for (const QVariant &entry : columns) {
            const QVariantMap column = entry.toMap();
            if (qmColumnFlag(column, QStringLiteral("hidden")))
                continue;
            if (qmColumnFlag(column, QStringLiteral("sum"))) {
                const QString L = columnLetters(j);
                const QString range = L + QStringLiteral("2:") + L + QString::number(lastRow);
                const QString id = column.value(QStringLiteral("id")).toString();
                if (several && qmColumnInDocumentCurrency(id)) {
                    for (qsizetype i = 0; i < currencies.size(); ++i) {
                        const Decimal value = currencyTotals.value(j).value(currencies.at(i), Decimal(0));
                        book->writeFormula(lastRow + quint32(i), quint16(j),
                            QStringLiteral("=SUMIF(%1,\"=%2\",%3)").arg(criteria, criterion(currencies.at(i)), range),
                            value.isNaN() ? 0.0 : value.toDouble());
                    }
                } else {
                    const Decimal value = totals.value(j, Decimal(0));
                    book->writeFormula(lastRow, quint16(j), QStringLiteral("=SUM(") + range + QLatin1Char(')'),
                        value.isNaN() ? 0.0 : value.toDouble());
                }
            }
            const QVariant col = column.value(QStringLiteral("col"));
            const bool integer = col.typeId() == QMetaType::Int || col.typeId() == QMetaType::LongLong;
            book->setColumnWidth(quint16(j), integer ? double(col.toLongLong()) * 12 : 12);
            ++j;
        }
    };

    for (const XlsSheet &sheet : sheets) {
        addSheet(sheet.name);
        writeRows(sheet);
    }
    if (!rowsRead) {
        book->close();
        return fail(vel::lcText(QStringLiteral("the documents cannot be read")));
    }
    if (!book->close())
        return fail(qmExportWriteProblem(part, book->error()));
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(qt_error_string(errno));
    return {};
}

namespace
{
// A category's sheet name: its title, "" for none.
QString sheetTitle(const CategorySchema &category)
{
    return category.title().isNull() ? QString(QLatin1String("")) : category.title();
}
} // namespace

QString ZEExport::exportXLS(const QList<DocumentSchema *> &documents, const QString &path, bool grouped) const
{
    const auto each = [this](const QList<DocumentSchema *> &docs) {
        return [this, docs](RowModel &model, const RowVisitor &visit, const StoredRowVisitor &, const PlacedRowsVisitor &) {
            QList<ColumnCell> cells;
            for (const DocumentSchema *doc : docs) {
                rowCells(model, *doc, cells);
                visit(cells, currencyOf(*doc));
            }
            return true;
        };
    };
    // The documents are of one library.
    const QString libraryCurrency = documents.isEmpty() ? QString() : documents.first()->defaultCurrencyCode();
    QList<XlsSheet> sheets;
    if (!grouped) {
        sheets.append({ std::nullopt, each(documents) });
        return writeXLS(sheets, path, libraryCurrency);
    }
    QList<DocumentSchema *> unassigned;
    QList<CategorySchema *> categories;
    QMap<QString, QList<DocumentSchema *>> byCategory;
    for (DocumentSchema *doc : documents) {
        CategorySchema *category = doc->category().isEmpty() ? nullptr : doc->qmCategory();
        // A category that no longer resolves must not make its documents vanish.
        if (!category) {
            unassigned.append(doc);
            continue;
        }
        if (!byCategory.contains(category->uid()))
            categories.append(category);
        byCategory[category->uid()].append(doc);
    }
    std::stable_sort(categories.begin(), categories.end(), [](CategorySchema *a, CategorySchema *b) {
        return qmNaturalCollationKey(a->title()) < qmNaturalCollationKey(b->title());
    });
    if (!unassigned.isEmpty())
        sheets.append({ qmExportText(ExportText::unassigned), each(unassigned) });
    for (CategorySchema *category : categories)
        sheets.append({ sheetTitle(*category), each(byCategory.value(category->uid())) });
    return writeXLS(sheets, path, libraryCurrency);
}

QString ZEExport::exportXLSOfUids(const QStringList &uids, const QString &path, bool grouped) const
{
    // From the stored values of the documents, as the CSV file is read: making each document's
    // record (with its recognised text) cost several times what its row does. The export file name
    // alone reads whole records.
    const auto library = m_library.lock();
    QmManagedObjectContext *main = library ? library->moc() : nullptr;
    const QString libraryCurrency = main ? DocumentSchema::qmDefaultCurrencyCode(main) : QString();
    const bool records = csvReadsRecords();
    const int currencyColumn = int(ColumnValueReader::storedKeys().indexOf(QStringLiteral("currencyCode")));
    const int categoryColumn = int(ColumnValueReader::storedKeys().indexOf(QStringLiteral("category")));
    // Counted once: a sheet of a small part of the library is read by uid.
    const qsizetype documents = records ? 0 : storedDocumentCount();
    const auto each = [this, records, currencyColumn, libraryCurrency, documents](const QStringList &some) {
        return [=, this](RowModel &model, const RowVisitor &visit, const StoredRowVisitor &visitStored,
                   const PlacedRowsVisitor &placed) {
            QList<ColumnCell> cells;
            if (records) {
                forEachRecordBatch(some, [&](const QList<const DocumentSchema *> &documents) {
                    // The reader remembers the last document by its address, which a batch let go
                    // may give another.
                    model.reader = ColumnValueReader();
                    for (const DocumentSchema *doc : documents) {
                        rowCells(model, *doc, cells);
                        visit(cells, currencyOf(*doc));
                    }
                });
                return true;
            }
            if (const StoreOrder read = storeOrderSheet(model, some, documents, libraryCurrency, false, placed);
                read != StoreOrder::notOrdered)
                return read == StoreOrder::done;
            return forEachStoredDocument(model, some, [&](const ColumnStoredDocument *stored, const DocumentSchema *doc) {
                if (doc) {
                    rowCells(model, *doc, cells);
                    visit(cells, currencyOf(*doc));
                    return;
                }
                const QString code = stored->values[currencyColumn].toString();
                visitStored(*stored, code.isEmpty() ? libraryCurrency : code);
            });
        };
    };
    QList<XlsSheet> sheets;
    if (!grouped) {
        sheets.append({ std::nullopt, each(uids) });
        return writeXLS(sheets, path, libraryCurrency);
    }
    // The sheets first: the documents' categories, as the records path finds them.
    QStringList unassigned;
    QList<std::pair<QString, QString>> categories; // uid, sheet title
    QHash<QString, QStringList> byCategory;
    const auto sort = [&](const QString &uid, CategorySchema *category) {
        if (!category) {
            unassigned.append(uid);
            return;
        }
        if (!byCategory.contains(category->uid()))
            categories.append({ category->uid(), sheetTitle(*category) });
        byCategory[category->uid()].append(uid);
    };
    std::optional<RowModel> model = rowModel();
    if (!model)
        return writeXLS({ { std::nullopt, each(uids) } }, path, libraryCurrency);
    const auto sortRecord = [&](const DocumentSchema &doc) {
        sort(doc.uid(), doc.category().isEmpty() ? nullptr : doc.qmCategory());
    };
    // Each category looked up once: a library has few, each with many documents.
    QHash<QString, CategorySchema *> found;
    const auto sortStored = [&](const QString &uid, const QString &category) {
        if (category.isEmpty() || !main) {
            sort(uid, nullptr);
            return;
        }
        auto it = found.constFind(category);
        if (it == found.cend())
            it = found.insert(category, qmGetRecord<CategorySchema>(main, category));
        sort(uid, *it);
    };
    // A large choice: nothing but the categories read in the store's order, then sorted in the
    // uids' order.
    const auto inStoreOrder = [&] {
        RowModel categoriesOnly;
        std::vector<bool> fromStore;
        QHash<qsizetype, const DocumentSchema *> unsaved;
        std::vector<QString> categoryOf(size_t(uids.size()));
        std::vector<qsizetype> missed;
        const StoreOrder order = readStoreOrder(
            categoriesOnly, uids, documents, { QStringLiteral("category") }, true,
            [&](const std::vector<bool> &stored, const QHash<qsizetype, const DocumentSchema *> &changed) {
                fromStore = stored;
                unsaved = changed;
            },
            [&](const StoredRows &chunk) {
                std::vector<std::pair<qsizetype, QString>> found;
                found.reserve(chunk.places.size());
                for (size_t r = 0; r < chunk.places.size(); ++r)
                    found.emplace_back(chunk.places[r], chunk.document(r).values[categoryColumn].toString());
                return std::function<void()>([&categoryOf, found] {
                    for (const auto &[p, category] : found)
                        categoryOf[size_t(p)] = category;
                });
            },
            &missed);
        // Another device saved between the passes: read again by uid.
        if (order != StoreOrder::done || !missed.empty())
            return order == StoreOrder::failed ? StoreOrder::failed : StoreOrder::notOrdered;
        for (qsizetype p = 0; p < uids.size(); ++p) {
            if (const DocumentSchema *doc = unsaved.value(p))
                sortRecord(*doc);
            else if (fromStore[size_t(p)])
                sortStored(uids.at(p), categoryOf[size_t(p)]);
        }
        return StoreOrder::done;
    };
    bool read = true;
    bool inOrder = false;
    if (records) {
        forEachRecordBatch(uids, [&](const QList<const DocumentSchema *> &documents) {
            for (const DocumentSchema *doc : documents)
                sortRecord(*doc);
        });
    } else if (const StoreOrder order = inStoreOrder(); order == StoreOrder::done) {
        inOrder = true;
    } else {
        read = order != StoreOrder::failed
            && forEachStoredDocument(*model, uids, [&](const ColumnStoredDocument *stored, const DocumentSchema *doc) {
                   if (doc)
                       sortRecord(*doc);
                   else
                       sortStored(stored->values[ColumnValueReader::storedKeys().indexOf(QStringLiteral("uid"))].toString(),
                           stored->values[categoryColumn].toString());
               });
    }
    if (!read)
        return vel::lcText(QStringLiteral("export.error.xlsWrite"));
    std::stable_sort(categories.begin(), categories.end(), [](const auto &a, const auto &b) {
        return qmNaturalCollationKey(a.second) < qmNaturalCollationKey(b.second);
    });
    QList<std::pair<QString, QStringList>> lists; // each sheet's name and uids
    if (!unassigned.isEmpty())
        lists.append({ qmExportText(ExportText::unassigned), unassigned });
    for (const auto &category : std::as_const(categories))
        lists.append({ category.second, byCategory.value(category.first) });
    // The rows of every sheet in one more reading of the library, each sheet's kept until it is
    // written: a sheet read by itself reads the library again, or looks its documents up by uid.
    if (inOrder) {
        QStringList all;
        std::vector<qsizetype> starts;
        for (const auto &list : std::as_const(lists)) {
            starts.push_back(all.size());
            all += list.second;
        }
        std::vector<PlacedRows> rows(starts.size(), PlacedRows(*model));
        const StoreOrder order = storeOrderSheet(*model, all, documents, libraryCurrency, true, [&](PlacedRows &&made) {
            for (size_t r = 0; r < made.rows.size(); ++r) {
                const size_t s = size_t(std::upper_bound(starts.begin(), starts.end(), qsizetype(made.rows[r])) - starts.begin()) - 1;
                rows[s].add(quint32(qsizetype(made.rows[r]) - starts[s]), made, r);
            }
        });
        if (order == StoreOrder::failed)
            return vel::lcText(QStringLiteral("export.error.xlsWrite"));
        if (order == StoreOrder::done) {
            for (size_t s = 0; s < rows.size(); ++s)
                sheets.append({ lists.at(qsizetype(s)).first,
                    [&rows, s](RowModel &, const RowVisitor &, const StoredRowVisitor &, const PlacedRowsVisitor &placed) {
                        placed(std::move(rows[s]));
                        return true;
                    } });
            return writeXLS(sheets, path, libraryCurrency);
        }
    }
    for (const auto &list : std::as_const(lists))
        sheets.append({ list.first, each(list.second) });
    return writeXLS(sheets, path, libraryCurrency);
}

ZEExport::StoreOrder ZEExport::storeOrderSheet(RowModel &model, const QStringList &uids, qsizetype documents,
    const QString &libraryCurrency, bool atPlaces, const PlacedRowsVisitor &placed) const
{
    const QStringList &keys = ColumnValueReader::storedKeys();
    const int currencyColumn = int(keys.indexOf(QStringLiteral("currencyCode")));
    const int uidColumn = int(keys.indexOf(QStringLiteral("uid")));
    const auto currency = [&](const ColumnStoredDocument &stored) {
        const QString code = stored.values[currencyColumn].toString();
        return code.isEmpty() ? libraryCurrency : code;
    };
    // By the uids' place: its row of the sheet, the documents that are there counted in the uids'
    // order.
    std::vector<quint32> rowOf;
    std::vector<qsizetype> missed;
    const StoreOrder read = readStoreOrder(
        model, uids, documents, { QStringLiteral("currencyCode") }, true,
        [&](const std::vector<bool> &stored, const QHash<qsizetype, const DocumentSchema *> &changed) {
            rowOf.assign(stored.size(), 0);
            quint32 next = 0;
            for (size_t p = 0; p < stored.size(); ++p)
                if (atPlaces || stored[p] || changed.contains(qsizetype(p)))
                    rowOf[p] = atPlaces ? quint32(p) : next++;
            PlacedRows rows(model);
            QList<ColumnCell> cells;
            for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                rowCells(model, **it, cells);
                rows.add(rowOf[size_t(it.key())], cells, currencyOf(**it));
            }
            placed(std::move(rows));
        },
        [&](const StoredRows &chunk) {
            PlacedRows rows(model);
            rows.rows.reserve(chunk.places.size());
            rows.cells.reserve(chunk.places.size() * size_t(rows.width));
            rows.currencies.reserve(qsizetype(chunk.places.size()));
            QList<ColumnCell> cells;
            for (size_t r = 0; r < chunk.places.size(); ++r) {
                const ColumnStoredDocument &stored = chunk.document(r);
                storedCells(model, chunk.reader, stored, cells);
                rows.add(rowOf[size_t(chunk.places[r])], cells, currency(stored));
            }
            return std::function<void()>([&placed, rows]() mutable { placed(std::move(rows)); });
        },
        &missed);
    if (read != StoreOrder::done || missed.empty())
        return read;
    // Rows another device saved between the two passes, looked up by their uids; one it deleted
    // leaves its row empty.
    QStringList again;
    QHash<QString, quint32> rowOfUid;
    for (const qsizetype p : missed) {
        again.append(uids.at(p));
        rowOfUid.insert(uids.at(p), rowOf[size_t(p)]);
    }
    PlacedRows rows(model);
    QList<ColumnCell> cells;
    const bool found = forEachStoredDocument(model, again, [&](const ColumnStoredDocument *stored, const DocumentSchema *doc) {
        if (doc) {
            rowCells(model, *doc, cells);
            rows.add(rowOfUid.value(doc->uid()), cells, currencyOf(*doc));
            return;
        }
        storedCells(model, model.reader, *stored, cells);
        rows.add(rowOfUid.value(stored->values[uidColumn].toString()), cells, currency(*stored));
    });
    placed(std::move(rows));
    return found ? StoreOrder::done : StoreOrder::failed;
}
