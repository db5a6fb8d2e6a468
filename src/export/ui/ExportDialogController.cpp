#include "export/ui/ExportDialogController.h"

#include "export/ZEExport.h"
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
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

namespace
{
QString t(const char *text)
{
    return vel::lc(QString::fromUtf8(text));
}
} // namespace

ExportDialogController::ExportDialogController(LocalSchema *settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setWindowTitle(t("Export"));
    auto *layout = new QVBoxLayout(this);

    auto *pdfBox = new QGroupBox(this);
    auto *pdfLayout = new QVBoxLayout(pdfBox);
    addSwitch(QStringLiteral("lExportPDF"), t("Documents as PDF"), pdfBox);
    m_pdfMode = new QComboBox(pdfBox);
    m_pdfMode->addItem(t("One PDF per document"), 0);
    m_pdfMode->addItem(t("All documents in one PDF"), 1);
    m_pdfMode->setCurrentIndex(
        settings && settings->integerValue(QStringLiteral("lExportPDFMode")) == 1 ? 1 : 0);
    connect(m_pdfMode, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_settings)
            m_settings->setValue(QStringLiteral("lExportPDFMode"), m_pdfMode->itemData(index).toInt());
        updateEnabled();
    });
    pdfLayout->addWidget(m_pdfMode);
    addSwitch(
        QStringLiteral("lExportPDFDuplex"), t("Duplex (every document starts on a front page)"), pdfBox);
    addSwitch(QStringLiteral("lExportCreatePlaceholderPDF"), t("Placeholder page for documents without PDF"),
        pdfBox);
    layout->addWidget(pdfBox);

    auto *files = new QGroupBox(this);
    new QVBoxLayout(files);
    addSwitch(QStringLiteral("lExportOriginal"), t("Original files"), files);
    addSwitch(QStringLiteral("lExportXLS"), t("Excel table (XLSX)"), files);
    addSwitch(QStringLiteral("lExportXLSGrouped"), t("One sheet per category"), files);
    addSwitch(QStringLiteral("lExportCSV"), t("CSV table"), files);
    addSwitch(QStringLiteral("lExportJSON"), t("JSON data"), files);
    addSwitch(QStringLiteral("lExportDATEV"), t("DATEV archive"), files);
    addSwitch(QStringLiteral("lExportSign"), t("Expenses with minus sign"), files);
    layout->addWidget(files);

    auto *target = new QGroupBox(this);
    new QVBoxLayout(target);
    addSwitch(QStringLiteral("lExportZIP"), t("As ZIP archive"), target);
    addSwitch(QStringLiteral("lExportCreateFolder"), t("Create a new folder"), target);
    addSwitch(QStringLiteral("lExportShowDestination"), t("Show in file manager"), target);
    layout->addWidget(target);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->addButton(t("Export"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    buttons->setEnabled(settings != nullptr);
    updateEnabled();
}

void ExportDialogController::addSwitch(const QString &key, const QString &text, QWidget *parentBox)
{
    auto *box = new QCheckBox(text, parentBox);
    box->setObjectName(key);
    box->setChecked(m_settings && m_settings->boolValue(key));
    box->setEnabled(m_settings != nullptr);
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
        if (m_settings)
            m_settings->setValue(key, on);
        updateEnabled();
    });
    parentBox->layout()->addWidget(box);
    m_boxes.append({ key, box });
}

QCheckBox *ExportDialogController::checkBox(const QString &key) const
{
    for (const auto &[k, box] : m_boxes)
        if (k == key)
            return box;
    return nullptr;
}

void ExportDialogController::updateEnabled()
{
    if (!m_settings)
        return;
    const bool pdf = m_settings->boolValue(QStringLiteral("lExportPDF"));
    m_pdfMode->setEnabled(pdf);
    checkBox(QStringLiteral("lExportPDFDuplex"))->setEnabled(pdf && m_pdfMode->currentIndex() == 1);
    checkBox(QStringLiteral("lExportCreatePlaceholderPDF"))->setEnabled(pdf);
    checkBox(QStringLiteral("lExportXLSGrouped"))
        ->setEnabled(m_settings->boolValue(QStringLiteral("lExportXLS")));
    checkBox(QStringLiteral("lExportCreateFolder"))
        ->setEnabled(!m_settings->boolValue(QStringLiteral("lExportZIP")));
}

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
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
        call << uris << QString();
        if (bus.send(call))
            return;
    }
    const QFileInfo first(paths.first());
    QDesktopServices::openUrl(QUrl::fromLocalFile(
        first.isDir() && paths.size() == 1 ? first.absoluteFilePath() : first.absolutePath()));
}

void qmShowExportDialog(ZEExport &exporter, const QList<DocumentSchema *> &documents, QWidget *window,
    std::function<void(const QStringList &)> done)
{
    const auto library = exporter.library();
    LocalSchema *settings = library && library->moc() ? LocalSchema::qmSingleton(library->moc()) : nullptr;
    auto *dialog = new ExportDialogController(settings, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Documents are held by uid: the list may change while the sheets are open.
    QStringList uids;
    for (const DocumentSchema *doc : documents)
        uids.append(doc->uid());
    std::weak_ptr<ZEBelvoraLibrary> weak = library;
    QPointer<QWidget> parent = window;
    QObject::connect(dialog, &QDialog::accepted, window, [&exporter, weak, uids, parent, done] {
        const auto lib = weak.lock();
        if (!lib || !lib->moc())
            return;
        LocalSchema *local = LocalSchema::qmSingleton(lib->moc());
        const bool zip = local->boolValue(QStringLiteral("lExportZIP"));
        QString proposal = local->stringValue(QStringLiteral("lExportFileName"));
        if (proposal.isEmpty())
            proposal = (lib->fileURL().isEmpty() ? QStringLiteral("Belvora")
                                                 : QFileInfo(lib->fileURL().toLocalFile()).completeBaseName())
                + vel::lc(QStringLiteral(" Export"));
        auto *files = new QFileDialog(parent, vel::lc(QStringLiteral("Export")));
        files->setAttribute(Qt::WA_DeleteOnClose);
        files->setAcceptMode(QFileDialog::AcceptSave);
        files->setFileMode(QFileDialog::AnyFile);
        if (zip) {
            files->setNameFilter(vel::lc(QStringLiteral("ZIP archive (*.zip)")));
            files->setDefaultSuffix(QStringLiteral("zip"));
        }
        files->selectFile(proposal + (zip ? QStringLiteral(".zip") : QString()));
        QObject::connect(files, &QFileDialog::fileSelected, parent,
            [&exporter, weak, uids, zip, parent, done](const QString &target) {
                const auto lib = weak.lock();
                if (!lib || !lib->moc())
                    return;
                QList<DocumentSchema *> docs;
                for (const QString &uid : uids)
                    if (auto *doc = qmGetRecord<DocumentSchema>(lib->moc(), uid))
                        docs.append(doc);
                const ZEExportResult result = exporter.exportPositions(docs, target, zip);
                QStringList lines = result.problems;
                if (result.refused)
                    lines = QStringList { vel::lc(
                        QStringLiteral("The export cannot be written into the library or its data folder. "
                                       "Choose another place.")) };
                if (result.templateProblem)
                    lines.append(vel::lc(QStringLiteral("export.templateProblem.message")));
                if (!lines.isEmpty())
                    QMessageBox::warning(
                        parent, vel::lc(QStringLiteral("Export")), lines.join(QLatin1Char('\n')));
                LocalSchema *local = LocalSchema::qmSingleton(lib->moc());
                if (local->boolValue(QStringLiteral("lExportShowDestination")))
                    qmRevealInFileManager(result.written);
                if (done)
                    done(result.written);
            });
        files->open();
    });
    dialog->open();
}
