/*
 * Builds the export options dialog and drives an export from there to the written files. The
 * dialog writes each choice straight into the LocalSchema settings, and the later steps read them
 * back from there instead of receiving them from the dialog. Accepting it opens a save dialog,
 * whose chosen path goes to qmRunExportWithProgress: that prepares a plan on the GUI thread, runs
 * the file work on a worker thread and returns to the GUI thread to finish and report. Between
 * these steps the library is held only weakly and locked again each time, so the chain ends early
 * once it is gone.
 */
#include "export/ui/ExportDialogController.h"

#include "export/ZEExport.h"
#include "export/ui/ZEColumnsConfigViewController.h"
#include "foundation/AppInfo.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>
#include <QApplication>

#include <thread>

namespace
{
QString t(const char *text)
{
    return vel::lcText(QString::fromUtf8(text));
}
} // namespace

// Builds the options on the left and the column list on the right, filled from settings. A null
// settings still gives a complete window, but with the switches, the PDF mode and the Export
// button disabled. The closing updateEnabled call needs the switches, the combo box and the button
// to exist, so it comes last.
ExportDialogController::ExportDialogController(
    LocalSchema *settings, QWidget *parent, std::weak_ptr<ZEBelvoraLibrary> library)
    : QDialog(parent)
    , m_settings(settings)
{
    setWindowTitle(t("Export"));
    auto *outer = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->setSpacing(24);
    outer->addLayout(top);

    auto *options = new QWidget(this);
    auto *optionsLayout = new QVBoxLayout(options);
    optionsLayout->setSpacing(8);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    // Captures by reference, so it may only be used while the constructor runs; each call appends
    // at the current end of the options column.
    const auto heading = [&](const char *text) {
        auto *label = new QLabel(t(text), options);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        optionsLayout->addWidget(label);
    };
    heading("Export Content");
    // The last argument is a left margin in pixels that shows dependence: 20 for an option of the
    // switch above, 40 for one that hangs on the PDF mode below it.
    addSwitch(QStringLiteral("lExportPDF"), t("Documents as PDF"), options);
    addSwitch(QStringLiteral("lExportPDFFormatted"), t("Formatted with recognized values"), options, 20);
    addSwitch(QStringLiteral("lExportCreatePlaceholderPDF"), t("Create Placeholder PDF"), options, 20);
    m_pdfMode = new QComboBox(options);
    m_pdfMode->addItem(t("Single PDF File for each Receipt"), 0);
    m_pdfMode->addItem(t("One Combined PDF File"), 1);
    // Any stored value other than 1 selects the first entry, so a stored 7 shows one PDF per
    // receipt. The index is set before the signal is connected, so showing the stored mode doesn't
    // write it back.
    m_pdfMode->setCurrentIndex(
        settings && settings->integerValue(QStringLiteral("lExportPDFMode")) == 1 ? 1 : 0);
    // Stores the item's data, not its position. Here the two agree (0 and 1), and updateEnabled
    // relies on that by testing the index; reordering the entries would need a change there too.
    connect(m_pdfMode, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_settings)
            m_settings->setValue(QStringLiteral("lExportPDFMode"), m_pdfMode->itemData(index).toInt());
        updateEnabled();
    });
    auto *modeRow = new QHBoxLayout;
    modeRow->setContentsMargins(20, 0, 0, 0);
    modeRow->addWidget(m_pdfMode);
    optionsLayout->addLayout(modeRow);
    addSwitch(
        QStringLiteral("lExportPDFDuplex"), t("Duplex (every document starts on a front page)"), options, 40);
    addSwitch(QStringLiteral("lExportOriginal"), t("Original Source File"), options);
    addSwitch(QStringLiteral("lExportXLS"), t("Excel File"), options);
    addSwitch(QStringLiteral("lExportXLSGrouped"), t("Grouped by Categories"), options, 20);
    addSwitch(QStringLiteral("lExportSign"), t("Show +/- signs"), options, 20);
    addSwitch(QStringLiteral("lExportCSV"), t("CSV File"), options);
    addSwitch(QStringLiteral("lExportJSON"), t("JSON File"), options);
    addSwitch(QStringLiteral("lExportDATEV"), t("DATEV"), options);
    optionsLayout->addSpacing(16);
    heading("Option");
    addSwitch(QStringLiteral("lExportZIP"), t("Archive as ZIP File"), options);
    addSwitch(QStringLiteral("lExportCreateFolder"), t("Create Export Folder"), options);
    addSwitch(QStringLiteral("lExportShowDestination"), t("Show in File Manager"), options);
    optionsLayout->addStretch(1);
    top->addWidget(options, 1);

    auto *columnsBox = new QWidget(this);
    columnsBox->setFixedWidth(292);
    auto *columnsLayout = new QVBoxLayout(columnsBox);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    columnsLayout->setSpacing(8);
    auto *columnsHeader = new QHBoxLayout;
    auto *columnsTitle = new QLabel(t("Columns"), columnsBox);
    QFont bold = columnsTitle->font();
    bold.setBold(true);
    columnsTitle->setFont(bold);
    columnsHeader->addWidget(columnsTitle);
    columnsHeader->addStretch(1);
    auto *reset = new QPushButton(t("Reset"), columnsBox);
    reset->setObjectName(QStringLiteral("resetColumns"));
    columnsHeader->addWidget(reset);
    columnsLayout->addLayout(columnsHeader);
    // The column list is given the library as a weak pointer, so an open dialog doesn't keep the
    // library alive through this parameter.
    m_columns = new ZEColumnsConfigViewController(library, columnsBox);
    // Loading first, then the store: opening the dialog never writes the list back.
    m_columns->setColumns(settings ? settings->qmExportColumns() : QVariant());
    m_columns->didChangeColConfig = [this](const QVariantList &list) {
        if (m_settings)
            m_settings->setQmExportColumns(list);
    };
    connect(reset, &QPushButton::clicked, m_columns, &ZEColumnsConfigViewController::doResetColumnConfig);
    columnsLayout->addWidget(m_columns, 1);
    top->addWidget(columnsBox);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_export = buttons->addButton(t("Export..."), QDialogButtonBox::AcceptRole);
    m_export->setDefault(true);
    // accept is virtual, so this connection reaches the override in this class and its canExport
    // check, even though it names QDialog's slot.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *help = new QToolButton(this);
    help->setObjectName(QStringLiteral("help"));
    help->setAutoRaise(true);
    help->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    help->setToolTip(t("Help"));
    connect(help, &QToolButton::clicked, this, [] {
        // Strict parsing in qmExportHelpURL makes a malformed address invalid, and a click then
        // does nothing.
        const QUrl url = qmExportHelpURL();
        if (url.isValid())
            QDesktopServices::openUrl(url);
    });
    auto *buttonBar = new QHBoxLayout;
    buttonBar->addWidget(help);
    buttonBar->addStretch(1);
    buttonBar->addWidget(buttons);
    outer->addLayout(buttonBar);
    resize(720, 520);
    updateEnabled();
}

// True once at least one output format is switched on. It reads the settings, not the check boxes,
// so a change must be stored before this is asked. Modifiers don't count: with only lExportZIP and
// lExportPDFFormatted on, the answer is false, as there would be nothing to archive or format. A
// new format needs its key in this list, or choosing it alone leaves Export disabled.
bool ExportDialogController::canExport() const
{
    if (!m_settings)
        return false;
    for (const char *key : { "lExportPDF", "lExportOriginal", "lExportXLS", "lExportJSON", "lExportDATEV", "lExportCSV" })
        if (m_settings->boolValue(QString::fromLatin1(key)))
            return true;
    return false;
}

void ExportDialogController::accept()
{
    // Return while nothing is chosen does nothing, like the disabled button.
    if (canExport())
        QDialog::accept();
}

// Adds one check box bound to the boolean setting named key. The key also becomes the object name
// and the lookup key for checkBox. parentBox must already have a layout, because the box is
// appended to it.
void ExportDialogController::addSwitch(const QString &key, const QString &text, QWidget *parentBox, int indent)
{
    auto *box = new QCheckBox(text, parentBox);
    if (indent > 0)
        box->setStyleSheet(QStringLiteral("margin-left: %1px").arg(indent));
    box->setObjectName(key);
    box->setChecked(m_settings && m_settings->boolValue(key));
    box->setEnabled(m_settings != nullptr);
    // Connected after setChecked, so loading the stored state triggers no write. Inside, the value
    // is stored first because updateEnabled reads the settings; the other order would work from
    // the previous state.
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
        if (m_settings)
            m_settings->setValue(key, on);
        updateEnabled();
    });
    parentBox->layout()->addWidget(box);
    m_boxes.append({ key, box });
}

// Linear search over the few switches; returns null for a key that addSwitch never registered.
QCheckBox *ExportDialogController::checkBox(const QString &key) const
{
    for (const auto &[k, box] : m_boxes)
        if (k == key)
            return box;
    return nullptr;
}

// Recomputes which controls are usable from the stored settings, after each change and once at the
// end of construction. It only greys controls out: a disabled switch keeps its check mark and its
// stored value, so turning PDF off and on again restores its sub-options.
void ExportDialogController::updateEnabled()
{
    if (m_export)
        m_export->setEnabled(canExport());
    // Without settings the switches were already disabled by addSwitch, so only the combo box is
    // left to handle.
    if (!m_settings) {
        m_pdfMode->setEnabled(false);
        return;
    }
    const bool pdf = m_settings->boolValue(QStringLiteral("lExportPDF"));
    const bool xls = m_settings->boolValue(QStringLiteral("lExportXLS"));
    m_pdfMode->setEnabled(pdf);
    // Duplex needs both PDF output and the combined mode: with PDF on and index 0 it stays grey,
    // with index 1 it opens. The checkBox results are used without a null test, so the keys named
    // here must match those added in the constructor.
    checkBox(QStringLiteral("lExportPDFDuplex"))->setEnabled(pdf && m_pdfMode->currentIndex() == 1);
    checkBox(QStringLiteral("lExportPDFFormatted"))->setEnabled(pdf);
    checkBox(QStringLiteral("lExportCreatePlaceholderPDF"))->setEnabled(pdf);
    checkBox(QStringLiteral("lExportXLSGrouped"))->setEnabled(xls);
    checkBox(QStringLiteral("lExportSign"))->setEnabled(xls);
    // The folder switch is usable only while no ZIP is made.
    checkBox(QStringLiteral("lExportCreateFolder"))
        ->setEnabled(!m_settings->boolValue(QStringLiteral("lExportZIP")));
}

// Shows the exported items in the desktop's file manager, selected where the D-Bus file manager
// service is running; otherwise it opens a folder through the desktop's default handler. An empty
// list does nothing, which also makes the later first() valid.
void qmRevealInFileManager(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service)) {
        QStringList uris;
        for (const QString &p : paths)
            uris.append(QUrl::fromLocalFile(p).toString());
        // ShowItems takes a list of URIs and a startup id, so local paths are converted first and
        // an empty string fills the second argument.
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
        call << uris << QString();
        // send only queues the message and doesn't wait for a reply, so the GUI isn't held up; the
        // fallback below runs when queueing fails.
        if (bus.send(call))
            return;
    }
    // A single exported directory is opened itself. In other cases the folder containing the first
    // path is opened: for /out/a.pdf and /out/b.pdf that is /out.
    const QFileInfo first(paths.first());
    QDesktopServices::openUrl(QUrl::fromLocalFile(
        first.isDir() && paths.size() == 1 ? first.absoluteFilePath() : first.absolutePath()));
}

void qmShowExportDialog(ZEExport &exporter, const QList<DocumentSchema *> &documents, QWidget *window,
    std::function<void(const QStringList &)> done)
{
    // Documents are held by uid: the list may change while the sheets are open.
    QStringList uids;
    for (const DocumentSchema *doc : documents)
        uids.append(doc->uid());
    qmShowExportDialog(exporter, uids, window, std::move(done));
}

// Opens the dialog and returns at once; everything after runs from signals. done receives the
// written paths after a run, and isn't called if the user dismisses either dialog or the library
// has gone when one is accepted. exporter is captured by reference, so it must outlive the open
// dialogs.
void qmShowExportDialog(ZEExport &exporter, const QStringList &uids, QWidget *window,
    std::function<void(const QStringList &)> done)
{
    const auto library = exporter.library();
    // No library, or one without a moc(), gives null settings, and the dialog then opens with
    // Export disabled.
    LocalSchema *settings = library && library->moc() ? LocalSchema::qmSingleton(library->moc()) : nullptr;
    auto *dialog = new ExportDialogController(settings, window, library);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    std::weak_ptr<ZEBelvoraLibrary> weak = library;
    QPointer<QWidget> parent = window;
    // window is the context object, so its destruction drops the connection. The settings are
    // fetched anew from the locked library, since the pointer obtained above may be out of date by
    // now.
    QObject::connect(dialog, &QDialog::accepted, window, [&exporter, weak, uids, parent, done] {
        const auto lib = weak.lock();
        if (!lib || !lib->moc())
            return;
        LocalSchema *local = LocalSchema::qmSingleton(lib->moc());
        // Read once and captured, so the name filter, the suffix and the run agree even if the
        // setting changes while the save dialog is open.
        const bool zip = local->boolValue(QStringLiteral("lExportZIP"));
        QString proposal = local->stringValue(QStringLiteral("lExportFileName"));
        if (proposal.isEmpty())
            proposal = qmLibraryFileProposal(lib.get(), QStringLiteral(" Export"));
        auto *files = new QFileDialog(parent, vel::lcText(QStringLiteral("Export")));
        files->setAttribute(Qt::WA_DeleteOnClose);
        files->setAcceptMode(QFileDialog::AcceptSave);
        files->setFileMode(QFileDialog::AnyFile);
        if (zip) {
            files->setNameFilter(vel::lcText(QStringLiteral("ZIP archive (*.zip)")));
            files->setDefaultSuffix(QStringLiteral("zip"));
        }
        // With no stored name and no library file name, a ZIP export is proposed as "Belvora", the
        // text for " Export", then ".zip".
        files->selectFile(proposal + (zip ? QStringLiteral(".zip") : QString()));
        QObject::connect(files, &QFileDialog::fileSelected, parent,
            [&exporter, weak, uids, zip, parent, done](const QString &target) {
                const auto lib = weak.lock();
                if (!lib || !lib->moc())
                    return;
                qmRunExportWithProgress(
                    exporter, uids, target, zip, parent, [weak, parent, done](const ZEExportResult &result) {
                        // Collects all messages into one box. A refusal replaces the list of
                        // problems, a cancellation goes on top and a template problem at the end;
                        // a cancelled run with one problem thus shows two lines. No lines means no
                        // box.
                        QStringList lines = result.problems;
                        if (result.refused)
                            lines = QStringList { vel::lcText(QStringLiteral(
                                "The export cannot be written into the library or its data folder. "
                                "Choose another place.")) };
                        if (result.cancelled)
                            lines.prepend(vel::lcText(QStringLiteral("The export was cancelled.")));
                        if (result.templateProblem)
                            lines.append(vel::lcText(QStringLiteral("export.templateProblem.message")));
                        if (!lines.isEmpty())
                            QMessageBox::warning(
                                parent, vel::lcText(QStringLiteral("Export")), lines.join(QLatin1Char('\n')));
                        // The library is locked again because the export and the message box may
                        // have taken a long time. A cancelled run isn't revealed, but done still
                        // gets the paths it wrote.
                        const auto lib = weak.lock();
                        if (lib && lib->moc() && !result.cancelled
                            && LocalSchema::qmSingleton(lib->moc())
                                   ->boolValue(QStringLiteral("lExportShowDestination")))
                            qmRevealInFileManager(result.written);
                        if (done)
                            done(result.written);
                    });
            });
        files->open();
    });
    dialog->open();
}

void qmRunExportWithProgress(ZEExport &exporter, const QList<DocumentSchema *> &documents, const QString &target,
    bool zip, QWidget *parent, std::function<void(const ZEExportResult &)> done)
{
    // By uid: a sync round may replace records before the queued step runs.
    QStringList held;
    for (DocumentSchema *document : documents)
        held.append(document->uid());
    qmRunExportWithProgress(exporter, held, target, zip, parent, std::move(done));
}

// Shows a progress window, prepares the export in the GUI thread and leaves the file work to a
// worker. done is called in the GUI thread, and also when no plan could be made, then with the
// result prepareExport filled in, or a default one if the library or exporter no longer matched.
void qmRunExportWithProgress(ZEExport &exporter, const QStringList &held, const QString &target, bool zip,
    QWidget *parent, std::function<void(const ZEExportResult &)> done)
{
    // The range 0 to 0 gives a busy bar until the number of files is known.
    auto *progress = new QProgressDialog(
        vel::lcText(QStringLiteral("Exporting…")), vel::lcText(QStringLiteral("Cancel")), 0, 0, parent);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    // Without this the window would hide or reset itself on reaching the maximum; here it stays
    // until the closing step calls close.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->show();
    QPointer<QProgressDialog> guard(progress);
    const std::weak_ptr<ZEBelvoraLibrary> weak = exporter.library();
    // The window paints first; then the records' part runs in one turn of the event loop.
    QTimer::singleShot(0, progress, [&exporter, weak, held, target, zip, guard, done] {
        const auto lib = weak.lock();
        ZEExportResult ended;
        std::shared_ptr<ZEExportPlan> plan;
        // Compares the library's current exporter with the captured address before using it; a
        // closed or replaced library leaves plan null.
        if (lib && lib->moc() && ZEExport::of(*lib) == &exporter) {
            plan = exporter.prepareExport(held, target, zip, &ended);
        }
        if (!plan) {
            if (guard)
                guard->close();
            if (done)
                done(ended);
            return;
        }
        const int total = ZEExport::exportFileCount(*plan);
        if (guard) {
            // A maximum of 0 would bring back the busy bar, so a plan with no files counts as 1.
            guard->setMaximum(std::max(total, 1));
            guard->setValue(0);
        }
        // Shared by the cancel handler and the worker, and atomic because they run on different
        // threads. Cancelling only sets the flag; the window's closing and done still come from
        // the final step below.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        if (guard)
            QObject::connect(guard, &QProgressDialog::canceled, guard, [cancelled, guard] {
                cancelled->store(true);
                if (guard)
                    guard->setLabelText(vel::lcText(QStringLiteral("Cancelling…")));
            });
        // The files go on a worker: copies of large PDFs and the archive never freeze the window.
        std::thread([plan, cancelled, guard, done] {
            ZEExport::runExportFiles(*plan, *cancelled, [guard](int doneCount, int) {
                // Widgets belong to the GUI thread, so each count is posted there. An update
                // arriving after cancellation or after the window is gone is dropped.
                QMetaObject::invokeMethod(qApp, [guard, doneCount] {
                    if (guard && !guard->wasCanceled())
                        guard->setValue(doneCount);
                }, Qt::QueuedConnection);
            });
            // Queued from the same thread to the same object as the progress updates, so it runs
            // after those posted before it. The window closes before done is called, so a message
            // box opened there doesn't compete with a modal progress window.
            QMetaObject::invokeMethod(qApp, [plan, guard, done] {
                if (guard)
                    guard->close();
                const ZEExportResult result = ZEExport::finishExport(*plan);
                if (done)
                    done(result);
            }, Qt::QueuedConnection);
        }).detach();
    });
}

QUrl qmExportHelpURL()
{
    return QUrl(foundation::helpURL(QStringLiteral("export")), QUrl::StrictMode);
}

// Proposes a file name from the library's own name plus a localized suffix, with a fixed name for
// a null library or an empty URL.
QString qmLibraryFileProposal(const ZEBelvoraLibrary *library, const QString &suffixKey)
{
    // A package path ends in "/": its name is the last component without the extension.
    QString name;
    // cleanPath drops the trailing slash, without which the file name would be empty.
    // completeBaseName cuts only the last extension: /home/My.Papers.lib/ gives "My.Papers".
    if (library && !library->fileURL().isEmpty())
        name = QFileInfo(QDir::cleanPath(library->fileURL().toLocalFile())).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("Belvora");
    return name + vel::lcText(suffixKey);
}
