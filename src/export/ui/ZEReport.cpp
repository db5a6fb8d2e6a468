#include "export/ui/ZEReport.h"

#include "assets/PromisedFileNames.h"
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
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "uikit/SFPrintDocument.h"
#include "uikit/ZEValueTransformer.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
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
#include <QVBoxLayout>

namespace
{
QString t(const char *text)
{
    return vel::lc(QString::fromUtf8(text));
}

QString amountText(const QmAmount &amount)
{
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

const char *const kFlags[] = { "lReportSum", "lReportSign", "lReportLandscape", "lReportAttach",
    "lReportAttachFormatted" };
} // namespace

ZEReport::ZEReport(std::weak_ptr<ZEBelvoraLibrary> library)
    : m_library(std::move(library))
{
}

ZEReport::~ZEReport()
{
    if (m_controller)
        m_controller->deleteLater();
}

ZEReport *ZEReport::of(const ZEBelvoraLibrary &library)
{
    return dynamic_cast<ZEReport *>(library.report());
}

void ZEReport::showReport(const QList<DocumentSchema *> &documents, QWidget *window)
{
    if (m_controller || !window)
        return;
    auto *controller = new ZEReportController(m_library, window);
    controller->setAttribute(Qt::WA_DeleteOnClose);
    controller->setWindowModality(Qt::WindowModal);
    m_controller = controller;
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
    side->setFixedWidth(280);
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
    connect(m_title, &QLineEdit::editingFinished, this, [this] { settingsDidChange(); });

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
    QPushButton *print = buttons->addButton(t("Print..."), QDialogButtonBox::ActionRole);
    QPushButton *save = buttons->addButton(t("Save as PDF..."), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    print->setObjectName(QStringLiteral("print"));
    save->setObjectName(QStringLiteral("save"));
    connect(print, &QPushButton::clicked, this, &ZEReportController::doPrintReport);
    connect(save, &QPushButton::clicked, this, &ZEReportController::doSaveDocument);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    sideLayout->addWidget(buttons);
    outer->addWidget(side);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("reportPages"));
    m_scroll->setMinimumWidth(640);
    outer->addWidget(m_scroll, 1);
    resize(1100, 760);

    LocalSchema *local = settings();
    m_columns->setColumns(local ? local->qmReportColumns() : QVariant());
    m_columns->didChangeColConfig = [this](const QVariantList &) { settingsDidChange(); };
    loadSettings();
}

ZEReportController::~ZEReportController() = default;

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
    for (const DocumentSchema *doc : documents)
        m_uids.append(doc->uid());
    // One distinct name per document in the file-name column.
    uniquePromisedFileNames(QList<const DocumentSchema *>(documents.begin(), documents.end()), true);
    rebuildReport();
}

QList<DocumentSchema *> ZEReportController::documents() const
{
    QList<DocumentSchema *> docs;
    const auto library = m_library.lock();
    if (!library || !library->moc())
        return docs;
    for (const QString &uid : m_uids)
        if (auto *doc = qmGetRecord<DocumentSchema>(library->moc(), uid))
            docs.append(doc);
    return docs;
}

void ZEReportController::rebuildReport()
{
    const QList<DocumentSchema *> docs = documents();
    const bool sign = checkBox(QStringLiteral("lReportSign"))->isChecked();
    const bool sum = checkBox(QStringLiteral("lReportSum"))->isChecked();
    const bool landscape = checkBox(QStringLiteral("lReportLandscape"))->isChecked();

    QVariantMap headers { { QStringLiteral("type"), QStringLiteral("header") } };
    QList<SFPrintColumn> columns;
    QStringList visible;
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
        const qint64 align = column.value(QStringLiteral("align")).toLongLong();
        printColumn.textAlignment = align == 1 ? Qt::AlignRight : align == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
        columns.append(printColumn);
        visible.append(id);
    }

    QList<QVariantMap> rows;
    for (DocumentSchema *doc : docs) {
        QVariantMap values = ColumnsConfigExportHelper::values(*doc, sign);
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (it->typeId() == qMetaTypeId<Decimal>())
                *it = ZEValueTransformer::transform<ZEAmountTransformer>(*it);
            else if (it->typeId() == QMetaType::QDateTime)
                *it = ZEValueTransformer::transform<ZEShortDateTransformer>(*it);
        }
        rows.append(values);
    }
    if (sum) {
        // Always the signed sums: income and expenses never add up unsigned.
        const auto total = [&](QmAmount (DocumentSchema::*value)() const) -> QmAmount {
            QmAmount result;
            for (const DocumentSchema *doc : docs)
                if (const QmAmount v = (doc->*value)(); v && !v->isNaN())
                    result = result ? *result + *v : *v;
            return result;
        };
        rows.append({ { QStringLiteral("summary"), true },
            { QStringLiteral("taxNorm"), amountText(total(&DocumentSchema::signedTaxNormalized)) },
            { QStringLiteral("netNorm"), amountText(total(&DocumentSchema::signedNetNormalized)) },
            { QStringLiteral("amount"), amountText(total(&DocumentSchema::signedAmountNormalized)) } });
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

    auto *document = new SFPrintDocument(nullptr, this);
    document->setFont(m_baseFont);
    document->setSections({ section });
    SFPrintDocument *old = m_printDocument;
    m_printDocument = document;
    m_section = section.get();
    document->addToScrollView(m_scroll);
    if (old)
        old->deleteLater();
}

QString ZEReportController::joinAttachments(const QByteArray &report, const QString &path)
{
    QList<QByteArray> parts { report };
    const QList<DocumentSchema *> docs = documents();
    const auto library = m_library.lock();
    ZEExport *exporter = library ? ZEExport::of(*library) : nullptr;
    if (checkBox(QStringLiteral("lReportAttachFormatted"))->isChecked() && exporter) {
        const QString formatted = qmTemporaryFolder() + QLatin1Char('/') + qmUUID() + QStringLiteral(".pdf");
        if (exporter->formattedPDF(docs, false, true, true, formatted)) {
            QFile file(formatted);
            if (file.open(QIODevice::ReadOnly))
                parts.append(file.readAll());
        }
        QFile::remove(formatted);
    } else {
        for (DocumentSchema *doc : docs)
            if (auto data = qmAssetData(*doc))
                parts.append(*data);
    }
    return ZEExport::writeJoinedPDF(path, parts, false);
}

bool ZEReportController::writeReport(const QString &path)
{
    if (!m_printDocument)
        return false;
    m_printDocument->renderNow();
    const QByteArray report = m_printDocument->pdfData();
    QString problem;
    if (report.isEmpty()) {
        problem = t("The report could not be made.");
    } else if (checkBox(QStringLiteral("lReportAttach"))->isChecked()) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // writeJoinedPDF has shown its own alert when it fails.
        const bool joined = joinAttachments(report, path).isEmpty();
        QGuiApplication::restoreOverrideCursor();
        return joined;
    } else {
        try {
            qmWriteFileAtomic(path, report);
            return true;
        } catch (const QmError &e) {
            problem = e.message();
        }
    }
    qmLog().userWarn(QStringLiteral("#export the report could not be saved to %1: %2").arg(path, problem));
    QMessageBox::warning(this, t("Report"), t("The report could not be saved.") + QLatin1Char('\n') + problem);
    return false;
}

void ZEReportController::doPrintReport()
{
    if (!m_printDocument)
        return;
    if (!checkBox(QStringLiteral("lReportAttach"))->isChecked()) {
        // The pages live in this sheet: it closes once the print has them.
        connect(m_printDocument, &SFPrintDocument::printFinished, this, [this] { done(1); });
        m_printDocument->printDocument();
        return;
    }
    // The joined file is printed as it is and removed afterwards; the sheet stays open.
    const QString path = qmTemporaryFolder() + QLatin1Char('/') + qmUUID() + QStringLiteral(".pdf");
    if (writeReport(path))
        qmPrintPdfWithDialog(path, vel::lc(QStringLiteral("Belvora Report")), this);
    QFile::remove(path);
}

void ZEReportController::doSaveDocument()
{
    const auto library = m_library.lock();
    const QString name = qmLibraryFileProposal(library.get(), QStringLiteral(" Report"));
    QString path = QFileDialog::getSaveFileName(this, t("Save as PDF..."), name + QStringLiteral(".pdf"),
        QStringLiteral("PDF (*.pdf)"));
    if (!path.isEmpty()) {
        if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            path += QStringLiteral(".pdf");
        if (QFileInfo::exists(path))
            QFile::moveToTrash(path);
        (void)writeReport(path);
    }
    done(2);
}
