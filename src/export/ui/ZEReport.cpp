/*
 * Shows a library's report as a sheet with its pages beside the options, and prints or saves it,
 * alone or joined with its documents. A changed option goes through settingsDidChange(), which
 * stores the options in the settings record and builds a new print document from the kept uids.
 * Output goes through finishReport(), which uses the current print document directly or queues a
 * ZEReportJoinOperation on it. A replaced print document is deleted only when its queue is idle,
 * so output already under way keeps its pages. The join runs off the GUI thread and returns to it
 * for records, dialogs and the final signal.
 */
#include "export/ui/ZEReport.h"

#include "assets/PromisedFileNames.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "export/ColumnConfig.h"
#include "export/ZEExport.h"
#include "export/ui/ExportDialogController.h"
#include "export/ui/ZEColumnsConfigViewController.h"
#include "export/ui/ZEExportUi.h"
#include "export/ui/ZEPrintDocumentSectionDefault.h"
#include "foundation/Decimal.h"
#include "foundation/QmError.h"
#include "foundation/QmFiles.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "uikit/SFPrintDocument.h"
#include "uikit/SFPrintOperations.h"
#include "uikit/ZEValueTransformer.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
QString t(const char *text)
{
    return vel::lcText(QString::fromUtf8(text));
}

QString amountText(const QmAmount &amount)
{
    // A missing amount and NaN both give an empty text, so the cell stays blank.
    if (!amount || amount->isNaN())
        return QString();
    return ZEValueTransformer::transform<ZEAmountTransformer>(QVariant::fromValue(*amount)).toString();
}

// "Helvetica Neue" when the system has it, else the system font, at 8 points.
QFont reportFont()
{
    if (QFontDatabase::families().contains(QStringLiteral("Helvetica Neue")))
        return QFont(QStringLiteral("Helvetica Neue"), 8);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(8);
    return font;
}

// Each key names both a setting and a check box. loadSettings() and settingsDidChange() use
// checkBox(key) without testing it, so a key added here also needs its box in the constructor's
// table.
const char *const kFlags[] = { "lReportSum", "lReportSign", "lReportLandscape", "lReportAttach",
    "lReportAttachFormatted" };
} // namespace

ZEReport::ZEReport(std::weak_ptr<ZEBelvoraLibrary> library)
    : m_library(std::move(library))
{
}

ZEReport::~ZEReport()
{
    // Deleted from the event loop and not at once, so a call still running in the sheet ends on a
    // live object.
    if (m_controller)
        m_controller->deleteLater();
}

ZEReport *ZEReport::of(const ZEBelvoraLibrary &library)
{
    return dynamic_cast<ZEReport *>(library.report());
}

void ZEReport::showReport(const QList<DocumentSchema *> &documents, QWidget *window)
{
    // One sheet at a time for each report module: while one exists, a further call does nothing
    // and its documents are not taken over. A window is required because the sheet is modal to it.
    if (m_controller || !window)
        return;
    auto *controller = new ZEReportController(m_library, window);
    controller->setAttribute(Qt::WA_DeleteOnClose);
    controller->setWindowModality(Qt::WindowModal);
    m_controller = controller;
    // The pages are built before the sheet opens, so it appears filled.
    controller->setDocuments(documents);
    controller->open();
}

ZEReportController::ZEReportController(std::weak_ptr<ZEBelvoraLibrary> library, QWidget *parent)
    : QDialog(parent)
    , m_library(std::move(library))
    , m_baseFont(reportFont())
{
    setWindowTitle(t("Report"));
    setObjectName(QStringLiteral("reportController"));
    auto *outer = new QHBoxLayout(this);

    auto *side = new QWidget(this);
    // As wide as its longest row needs (German buttons are wider), at least 280.
    side->setMinimumWidth(280);
    side->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(new QLabel(t("Title"), side));
    m_title = new QLineEdit(side);
    m_title->setObjectName(QStringLiteral("lReportTitle"));
    sideLayout->addWidget(m_title);
    const struct {
        const char *key, *text;
    } boxes[] = { { "lReportSum", "Show Sum" }, { "lReportSign", "Show +/- signs" },
        { "lReportLandscape", "Landscape" }, { "lReportAttach", "Attach Documents" },
        { "lReportAttachFormatted", "Formatted with recognized values" } };
    for (const auto &b : boxes) {
        auto *box = new QCheckBox(t(b.text), side);
        box->setObjectName(QString::fromLatin1(b.key));
        sideLayout->addWidget(box);
        m_boxes.append({ QString::fromLatin1(b.key), box });
        connect(box, &QCheckBox::toggled, this, [this] { settingsDidChange(); });
    }
    connect(m_title, &QLineEdit::editingFinished, this, [this] {
        // Leaving the field unchanged is no change (and starts no new pages).
        const LocalSchema *local = settings();
        if (!local || local->stringValue(QStringLiteral("lReportTitle")) != m_title->text())
            settingsDidChange();
    });

    auto *columnsHeader = new QHBoxLayout;
    columnsHeader->addWidget(new QLabel(t("Columns"), side));
    columnsHeader->addStretch(1);
    auto *reset = new QPushButton(t("Reset"), side);
    columnsHeader->addWidget(reset);
    sideLayout->addLayout(columnsHeader);
    m_columns = new ZEColumnsConfigViewController(m_library, side);
    sideLayout->addWidget(m_columns, 1);
    connect(reset, &QPushButton::clicked, m_columns, &ZEColumnsConfigViewController::doResetColumnConfig);

    auto *buttons = new QDialogButtonBox(side);
    // Buttons with ActionRole neither accept nor reject the dialog, so the sheet stays open until
    // the output code closes it.
    QPushButton *print = buttons->addButton(t("Print..."), QDialogButtonBox::ActionRole);
    QPushButton *save = buttons->addButton(t("Save as PDF..."), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    print->setObjectName(QStringLiteral("print"));
    save->setObjectName(QStringLiteral("save"));
    connect(print, &QPushButton::clicked, this, &ZEReportController::doPrintReport);
    connect(save, &QPushButton::clicked, this, &ZEReportController::doSaveDocument);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Save As keeps the sheet open, for another copy with other options.
    auto *saveAs = new QPushButton(t("Save As..."), side);
    saveAs->setObjectName(QStringLiteral("saveAs"));
    saveAs->setToolTip(t("Saves the report as a PDF file and keeps the report open."));
    connect(saveAs, &QPushButton::clicked, this, &ZEReportController::saveDocumentAs);
    auto *saveAsRow = new QHBoxLayout;
    saveAsRow->addStretch(1);
    saveAsRow->addWidget(saveAs);
    sideLayout->addLayout(saveAsRow);
    sideLayout->addWidget(buttons);
    outer->addWidget(side);
    const struct {
        QKeySequence keys;
        void (ZEReportController::*action)();
    } shortcuts[] = { { QKeySequence::Print, &ZEReportController::doPrintReport },
        { QKeySequence::Save, &ZEReportController::doSaveDocument },
        { QKeySequence::SaveAs, &ZEReportController::saveDocumentAs } };
    for (const auto &s : shortcuts) {
        auto *action = new QAction(this);
        action->setShortcut(s.keys);
        connect(action, &QAction::triggered, this, s.action);
        // A shortcut is heard only when its action belongs to a widget; without this the keys
        // would do nothing.
        addAction(action);
    }

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("reportPages"));
    m_scroll->setMinimumWidth(640);
    outer->addWidget(m_scroll, 1);
    resize(1100, 760);

    LocalSchema *local = settings();
    // The order keeps opening the sheet free of side effects: the columns are loaded before the
    // callback is set, and loadSettings() blocks settingsDidChange() while it fills the boxes.
    // Nothing is stored and no pages are built here; the first pages come with setDocuments().
    m_columns->setColumns(local ? local->qmReportColumns() : QVariant());
    m_columns->didChangeColConfig = [this](const QVariantList &) { settingsDidChange(); };
    loadSettings();
}

ZEReportController::~ZEReportController()
{
    // A window destroyed while shown loses the title field's focus only in QDialog's destructor,
    // once this object's members are gone: the field tells it no more, and a title typed there and
    // not yet left is kept now, as leaving the field keeps it.
    disconnect(m_title, nullptr, this, nullptr);
    if (LocalSchema *local = m_initializing ? nullptr : settings();
        local && local->stringValue(QStringLiteral("lReportTitle")) != m_title->text())
        local->setValue(QStringLiteral("lReportTitle"), m_title->text());
    // A join still queued finishes after the sheet.
    if (m_printDocument)
        m_printDocument->deleteWhenIdle(m_scroll);
}

// Looked up at each use and not kept, because the library can close while the sheet is open. The
// result is then null, and the callers leave the settings alone.
LocalSchema *ZEReportController::settings() const
{
    const auto library = m_library.lock();
    return library && library->moc() ? LocalSchema::qmSingleton(library->moc()) : nullptr;
}

QCheckBox *ZEReportController::checkBox(const QString &key) const
{
    for (const auto &[k, box] : m_boxes)
        if (k == key)
            return box;
    return nullptr;
}

void ZEReportController::loadSettings()
{
    LocalSchema *local = settings();
    if (!local)
        return;
    // setChecked() raises toggled, and settingsDidChange() stores every option. Without this flag,
    // switching on the first box would write the other four, not yet loaded, over their stored
    // values.
    m_initializing = true;
    m_title->setText(local->stringValue(QStringLiteral("lReportTitle")));
    for (const char *key : kFlags)
        checkBox(QString::fromLatin1(key))->setChecked(local->boolValue(QString::fromLatin1(key)));
    m_initializing = false;
}

void ZEReportController::settingsDidChange()
{
    if (m_initializing)
        return;
    // Without a settings record a change is neither stored nor shown, since the pages are rebuilt
    // only after the record is written.
    LocalSchema *local = settings();
    if (!local)
        return;
    local->setValue(QStringLiteral("lReportTitle"), m_title->text());
    local->setQmReportColumns(m_columns->columns());
    for (const char *key : kFlags)
        local->setValue(QString::fromLatin1(key), checkBox(QString::fromLatin1(key))->isChecked());
    rebuildReport();
}

void ZEReportController::setDocuments(const QList<DocumentSchema *> &documents)
{
    m_uids.clear();
    // Only the uids are kept. Each rebuild and each join looks the records up again, so no record
    // pointer has to stay valid while the sheet is open.
    for (const DocumentSchema *doc : documents)
        m_uids.append(doc->uid());
    // One distinct name per document in the file-name column.
    uniquePromisedFileNames(QList<const DocumentSchema *>(documents.begin(), documents.end()), true);
    rebuildReport();
}

QList<DocumentSchema *> ZEReportController::documents() const
{
    const auto library = m_library.lock();
    if (!library || !library->moc())
        return {};
    return qmGetRecords<DocumentSchema>(library->moc(), m_uids);
}

void ZEReportController::rebuildReport()
{
    const QList<DocumentSchema *> docs = documents();
    const bool sign = checkBox(QStringLiteral("lReportSign"))->isChecked();
    const bool sum = checkBox(QStringLiteral("lReportSum"))->isChecked();
    const bool landscape = checkBox(QStringLiteral("lReportLandscape"))->isChecked();

    QVariantMap headers { { QStringLiteral("type"), QStringLiteral("header") } };
    QList<SFPrintColumn> columns;
    QStringList summed;
    // One pass gathers the header titles, the print columns and the ids to sum, all from the
    // visible columns, so a hidden column is neither printed nor summed. An entry whose id is not
    // a string has no key to find its values by and is skipped too.
    for (const QVariant &entry : m_columns->columns()) {
        const QVariantMap column = entry.toMap();
        if (column.value(QStringLiteral("hidden")).toBool()
            || column.value(QStringLiteral("id")).typeId() != QMetaType::QString)
            continue;
        const QString id = column.value(QStringLiteral("id")).toString();
        if (column.contains(QStringLiteral("title")))
            headers.insert(id, column.value(QStringLiteral("title")));
        SFPrintColumn printColumn = SFPrintColumn::columnWithIdentifier(
            id, column.value(QStringLiteral("fixed")).toBool() ? 70 : 0);
        printColumn.font = m_baseFont;
        printColumn.textColor = Qt::black;
        // A missing entry reads as 0 and aligns left, as does any number other than 1 and 2.
        const qint64 align = column.value(QStringLiteral("align")).toLongLong();
        printColumn.textAlignment = align == 1 ? Qt::AlignRight : align == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
        columns.append(printColumn);
        // The columns the workbook sums, the per-rate tax columns among them.
        if (column.value(QStringLiteral("sum")).toBool())
            summed.append(id);
    }

    QList<QVariantMap> rows;
    QMap<QString, Decimal> totals;
    // Per column its total per currency, the currencies in the order they first appear.
    QMap<QString, QMap<QString, Decimal>> currencyTotals;
    QStringList currencies;
    for (DocumentSchema *doc : docs) {
        QVariantMap values = ColumnsConfigExportHelper::values(*doc, sign);
        // The currency a document's amounts are in: its own, else the library's.
        QString code = doc->stringValue(QStringLiteral("currencyCode"));
        if (code.isEmpty())
            code = doc->defaultCurrencyCode();
        if (!currencies.contains(code))
            currencies.append(code);
        for (auto it = values.begin(); it != values.end(); ++it) {
            // An amount is added while it is still a number and then replaced by its text for the
            // row. NaN is kept out, because a single one would turn the whole total into NaN.
            if (it->typeId() == qMetaTypeId<Decimal>()) {
                if (const Decimal value = it->value<Decimal>(); summed.contains(it.key()) && !value.isNaN()) {
                    totals[it.key()] = totals.value(it.key(), Decimal(0)) + value;
                    // Totals are kept both over all currencies and for each one: 10 EUR, 5 USD and
                    // 2.50 EUR give 17.50 in `totals`, and 12.50 EUR and 5 USD here. operator[]
                    // makes a missing entry; if that starts as NaN, the first amount replaces it
                    // instead of being added.
                    Decimal &byCurrency = currencyTotals[it.key()][code];
                    byCurrency = byCurrency.isNaN() ? value : byCurrency + value;
                }
                *it = ZEValueTransformer::transform<ZEAmountTransformer>(*it);
            } else if (it->typeId() == QMetaType::QDateTime) {
                *it = ZEValueTransformer::transform<ZEShortDateTransformer>(*it);
            }
        }
        rows.append(values);
    }
    if (sum) {
        // The sums of the amounts as the rows show them, signed or not as they are. As the workbook
        // sums them: amounts in each document's own currency one row per currency, named by its code
        // in the currency column (else the first column without a sum), the first row also holding
        // the sums in the library's currency, and so named by its code.
        // One row, unnamed, where no column in the documents' own currencies has a sum to show.
        const auto anySummed = [&](bool ownCurrency) {
            // A column whose cells held no amount has no entry in `totals`, so it does not count
            // as summed, even if it is marked for a sum.
            return std::any_of(summed.cbegin(), summed.cend(), [&](const QString &id) {
                return totals.contains(id) && qmColumnInDocumentCurrency(id) == ownCurrency;
            });
        };
        const bool several = currencies.size() > 1 && anySummed(true);
        if (several && !docs.isEmpty())
            currencies = qmSumRowCurrencies(currencies, docs.first()->defaultCurrencyCode(), anySummed(false));
        // With 10 EUR and 5 USD in a column in the documents' own currencies there are two rows,
        // one with 10 and one with 5. A column in the library's currency puts its single total in
        // the first row. In all other cases there is one row.
        QList<QVariantMap> summaries(several ? currencies.size() : 1, { { QStringLiteral("summary"), true } });
        for (const QString &id : std::as_const(summed)) {
            if (!totals.contains(id))
                continue;
            if (several && qmColumnInDocumentCurrency(id)) {
                // A currency that has no amount in this column shows a formatted zero, not a blank
                // cell.
                for (qsizetype i = 0; i < currencies.size(); ++i)
                    summaries[i].insert(id, amountText(currencyTotals.value(id).value(currencies.at(i), Decimal(0))));
            } else {
                // A column in the documents' own currencies gets here only when they all share one
                // currency, so its plain total mixes nothing.
                summaries[0].insert(id, amountText(totals.value(id)));
            }
        }
        if (several) {
            QString label;
            // The loop runs to the end on purpose: the first column without a sum is taken for the
            // time being, and a currency column further on still replaces it. With "date",
            // "amount" (summed) and "currency" the label goes from "date" to "currency". If every
            // column is summed and none is the currency column, the rows stay unnamed.
            for (const SFPrintColumn &column : std::as_const(columns))
                if (column.identifier == QLatin1String("currency") || (label.isEmpty() && !summed.contains(column.identifier)))
                    label = column.identifier;
            if (!label.isEmpty())
                for (qsizetype i = 0; i < currencies.size(); ++i)
                    summaries[i].insert(label, currencies.at(i));
        }
        rows.append(summaries);
    }

    auto section = std::make_shared<ZEPrintDocumentSectionDefault>();
    section->baseFont = m_baseFont;
    section->titleString = m_title->text();
    section->headers = headers;
    section->setColumnMargins(SFPrintMargins::margins(5));
    section->setColumns(columns);
    section->values = rows;
    section->pageMargins = SFPrintMargins::marginsWithTop(20, 20, 40, 40);
    const SFPrintPaper paper = SFPrintPaper::defaultPaper();
    section->pageSize = landscape ? paper.landscapeSize : paper.size;

    auto *document = new SFPrintDocument(this, this);
    document->setFont(m_baseFont);
    document->setTitle(m_title->text());
    document->setSections({ section });
    connect(document, &SFPrintDocument::writeFinished, this,
        [this](const QString &path, bool ok, const QString &) { Q_EMIT writeFinished(path, ok); });
    // Saves still queued on the old pages keep them (the old document goes once they ran).
    if (m_printDocument)
        m_printDocument->deleteWhenIdle(m_scroll);
    m_printDocument = document;
    // The print document is given the section as well; m_section is set together with
    // m_printDocument, so both refer to the same pages.
    m_section = section.get();
    document->addToScrollView(m_scroll);
}

bool ZEReportController::presentProgressWindow(SFPrintDocument *, QWidget *window)
{
    // On the window the sheet belongs to: a Save closes the sheet while the join goes on.
    QWidget *host = parentWidget() ? parentWidget()->window() : this;
    // Without Qt::Dialog the window would become a plain child inside the host. setParent() also
    // hides it, so show() has to follow, and the modality is set in between because a visible
    // window does not take it on.
    window->setParent(host, Qt::Dialog);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    return true;
}

bool ZEReportController::writeReport(const QString &path)
{
    return finishReport(path, false);
}

// True means that the output was started, not that it succeeded; the end is told later by a
// signal.
bool ZEReportController::finishReport(const QString &path, bool print)
{
    // Ending an open edit can run settingsDidChange() and so put a new print document in place.
    // m_printDocument must therefore be read only after this, or the output would lack the last
    // change.
    qmEndEditing(this);
    if (!m_printDocument)
        return false;
    if (checkBox(QStringLiteral("lReportAttach"))->isChecked())
        return queueJoin(path, print);
    if (print) {
        // The pages live in this sheet: it closes once the print has them.
        connect(m_printDocument, &SFPrintDocument::printFinished, this, [this] { closeSheet(1); });
        // Called after connecting, so the signal is not missed even if it comes before this call
        // returns.
        m_printDocument->printDocument();
        return true;
    }
    // On the print queue: a failure is shown by the kit, writeFinished() tells the end.
    m_printDocument->writeToFile(path);
    return true;
}

namespace
{
// The join of a report with its documents, on the print document's queue. It reads no record on
// its own thread: PDFs come from the asset URLs taken on the GUI thread, formatted pages are made
// there one document at a time (the window gets its turns in between).
class ZEReportJoinOperation : public QmOperation
{
public:
    SFPrintDocument *document = nullptr; // outlives the operation: it waits for its queue
    // The sheet may be closed and deleted while the join runs, so this is tested on the GUI thread
    // right before each use.
    QPointer<ZEReportController> controller;
    std::weak_ptr<ZEBelvoraLibrary> library;
    bool formatted = false;
    QStringList uids; // formatted
    // Only the list that matches `formatted` is filled; its size also gives the number of progress
    // steps.
    QList<std::optional<QString>> assets; // not formatted
    QString target;
    QString title; // the report's, for the joined file's document information
    bool print = false;
    bool temporary = false; // the target is removed at the end

    void progress(int done, int total)
    {
        // Widgets may be touched only on the GUI thread. The numbers are captured by value, since
        // the worker goes on counting before this runs.
        qmRunOnMainThread(document, [doc = document, done, total] {
            if (SFPrintDocumentBusyWindowController *w = doc->busyWindowController())
                w->setProgress(done, total);
        });
    }

    void main() override
    {
        // The report's own pages first (the queue ran this once they were laid out).
        const QByteArray report
            = document->pdfData([this] { return isCancelled(); }, [this](int d, int t) { progress(d, t); });
        // Tested before the empty result, so that a cancelled layout is not shown as a failure.
        if (isCancelled()) {
            finish(false);
            return;
        }
        if (report.isEmpty()) {
            qmLog().userWarn(QStringLiteral("#export the report pages could not be made"));
            qmShowError(vel::lcText(QStringLiteral("The report could not be made.")));
            finish(false);
            return;
        }
        QList<QByteArray> parts { report };
        // One more than the documents: with 12 of them the last step shows 12 of 13, and the
        // remainder stands for writing the joined file.
        const int total = int(formatted ? uids.size() : assets.size()) + 1;
        int done = 0;
        const auto step = [&] { progress(++done, total); };
        if (formatted) {
            for (const QString &uid : std::as_const(uids)) {
                if (isCancelled())
                    break;
                (void)qmRunOnMainThreadAndWaitUnlessBlocked([&] {
                    // Library, exporter and record are looked up anew for each document, since the
                    // library can close or a record can go between two turns. That document is
                    // then left out and the join goes on. Capturing locals by reference works
                    // because this thread waits for the call.
                    const auto lib = library.lock();
                    ZEExport *exporter = lib && lib->moc() ? ZEExport::of(*lib) : nullptr;
                    DocumentSchema *doc = exporter ? qmGetRecord<DocumentSchema>(lib->moc(), uid) : nullptr;
                    if (!doc)
                        return;
                    // A fresh uid in the name keeps two joins from using the same file; it is
                    // removed below whether or not the pages could be made.
                    const QString file
                        = qmTemporaryFolder() + QLatin1Char('/') + qmUUID() + QStringLiteral(".pdf");
                    if (exporter->formattedPDF({ doc }, false, true, true, file)) {
                        QFile in(file);
                        if (in.open(QIODevice::ReadOnly))
                            parts.append(in.readAll());
                    }
                    QFile::remove(file);
                });
                step();
            }
        } else {
            for (const std::optional<QString> &asset : std::as_const(assets)) {
                if (isCancelled())
                    break;
                // Held for one read only: a library closed meanwhile reads nothing more.
                if (const std::shared_ptr<QmAssetLibrary> assetLibrary = library.lock())
                    if (auto data = qmAssetToData(asset, false, assetLibrary.get()))
                        parts.append(*data);
                step();
            }
        }
        bool ok = false;
        // A cancel during the loops ends here with `ok` still false: no joined file is written and
        // no error is shown.
        if (!isCancelled()) {
            const QString problem = ZEExport::writeJoinedPDF(target, parts, false, title);
            ok = problem.isEmpty();
            if (!ok)
                qmShowError(problem);
        }
        // Waited for, because finish() removes a temporary target right afterwards, and the print
        // dialog must be done with the file by then.
        if (ok && print)
            (void)qmRunOnMainThreadAndWaitUnlessBlocked([this] {
                // The progress window is modal, so it is hidden before the print dialog opens on
                // the same sheet.
                if (SFPrintDocumentBusyWindowController *w = document->busyWindowController())
                    w->hide();
                if (controller)
                    // Formatted pages have the paper's size already: printed as they are.
                    qmPrintPdfWithDialog(
                        target, vel::lcText(QStringLiteral("Belvora Report")), controller, !formatted);
            });
        finish(ok);
    }

    void finish(bool ok)
    {
        if (temporary)
            QFile::remove(target);
        // The guard and the path are copied into the call, because the operation itself may be
        // gone when it runs. A closed sheet gets no signal.
        qmRunOnMainThread([guard = controller, path = target, ok] {
            if (guard)
                Q_EMIT guard->writeFinished(path, ok);
        });
    }
};
} // namespace

// Copies what the join needs from the records and the widgets while still on the GUI thread, so
// later changes in the sheet do not reach a join already queued.
bool ZEReportController::queueJoin(const QString &path, bool print)
{
    auto operation = std::make_shared<ZEReportJoinOperation>();
    operation->setName(QStringLiteral("report join"));
    operation->document = m_printDocument;
    operation->controller = this;
    operation->library = m_library;
    operation->formatted = checkBox(QStringLiteral("lReportAttachFormatted"))->isChecked();
    for (DocumentSchema *doc : documents()) {
        if (operation->formatted)
            operation->uids.append(doc->uid());
        else
            operation->assets.append(qmAsset(*doc));
    }
    operation->print = print;
    operation->title = m_title->text();
    // An empty path, as doPrintReport() passes it, means that no file is to be kept: the join is
    // written to the temporary folder, printed from there and removed.
    operation->temporary = path.isEmpty();
    operation->target
        = path.isEmpty() ? qmTemporaryFolder() + QLatin1Char('/') + qmUUID() + QStringLiteral(".pdf") : path;
    m_printDocument->addOperation(operation);
    return true;
}

void ZEReportController::closeSheet(int code)
{
    done(code);
}

void ZEReportController::doPrintReport()
{
    (void)finishReport(QString(), true);
}

void ZEReportController::doSaveDocument()
{
    qmEndEditing(this);
    // Closing the sheet does not stop a save already queued, as the destructor leaves the print
    // document alive until its queue is idle. The guard covers a sheet that is gone before the
    // panel finishes.
    runSavePanel([guard = QPointer<ZEReportController>(this)] {
        if (guard)
            guard->closeSheet(2);
    });
}

void ZEReportController::saveDocumentAs()
{
    runSavePanel();
}

void ZEReportController::runSavePanel(std::function<void()> then)
{
    // Done before the panel opens, so a title still being typed is stored and in the pages behind
    // it.
    qmEndEditing(this);
    const auto library = m_library.lock();
    const QString name = qmLibraryFileProposal(library.get(), QStringLiteral(" Report"));
    auto *panel = new QFileDialog(this, t("Save as PDF..."));
    panel->setObjectName(QStringLiteral("reportSavePanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("PDF (*.pdf)"));
    panel->setDefaultSuffix(QStringLiteral("pdf"));
    // Not wherever a file dialog last looked (the file system's root after some): the Documents
    // folder, else the home folder.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    panel->setDirectory(QFileInfo(documents).isDir() ? documents : QDir::homePath());
    panel->selectFile(name + QStringLiteral(".pdf"));
    connect(panel, &QFileDialog::fileSelected, this, [this](QString path) {
        if (path.isEmpty())
            return;
        // The default suffix is not relied on alone: "Taxes" becomes "Taxes.pdf", while
        // "Taxes.PDF" is kept as it is.
        if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            path += QStringLiteral(".pdf");
        // An existing file goes to the Trash and is not overwritten in place. If that fails it is
        // only logged, and the save continues with the same path.
        if (QFileInfo::exists(path) && !QFile::moveToTrash(path))
            qmLog().warning(QStringLiteral("#export cannot move %1 to the Trash").arg(path));
        (void)finishReport(path, false);
    });
    connect(panel, &QDialog::finished, this, [then](int) {
        if (then)
            then();
    });
    // open() returns at once, so the saving and closing are done in the two handlers above and not
    // after this line.
    panel->open();
}
