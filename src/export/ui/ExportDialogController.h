#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class DocumentSchema;
class LocalSchema;
class QCheckBox;
class QComboBox;
class QPushButton;
class ZEBelvoraLibrary;
class ZEColumnsConfigViewController;
class ZEExport;
struct ZEExportResult;

// The export options sheet: every switch reads and writes this device's settings record of the
// library ("lExport*") as it changes, so the driver finds them there. Its only result is whether
// the user chose Export.
//
// GUI thread. Works on no record (everything disabled) when the library has none.
class ExportDialogController : public QDialog
{
    Q_OBJECT
public:
    ExportDialogController(
        LocalSchema *settings, QWidget *parent = nullptr, std::weak_ptr<ZEBelvoraLibrary> library = {});

    // The switch of a setting key (tests drive the dialog through it), or null.
    QCheckBox *checkBox(const QString &key) const;
    QComboBox *pdfModeBox() const { return m_pdfMode; }
    QPushButton *exportButton() const { return m_export; }
    ZEColumnsConfigViewController *columnsView() const { return m_columns; }
    bool canExport() const;
    void accept() override;

private:
    void addSwitch(const QString &key, const QString &text, QWidget *parentBox, int indent = 0);
    void updateEnabled();
    LocalSchema *m_settings;
    QList<std::pair<QString, QCheckBox *>> m_boxes;
    QComboBox *m_pdfMode = nullptr;
    QPushButton *m_export = nullptr;
    ZEColumnsConfigViewController *m_columns = nullptr;
};

// The whole export from a window: the options sheet, then (window-modal) the destination, a ZIP
// file or a folder name, then the export; failures and name problems in one alert at the end, and
// the written files revealed when "lExportShowDestination" is on. Returns at once; `done` (may be
// empty) gets the result's written list when the export has run.
void qmShowExportDialog(ZEExport &exporter, const QList<DocumentSchema *> &documents, QWidget *window,
    std::function<void(const QStringList &written)> done = {});
// The same for the documents of these uids, whose records are made only for the outputs that read
// them.
void qmShowExportDialog(ZEExport &exporter, const QStringList &uids, QWidget *window,
    std::function<void(const QStringList &written)> done = {});

// Runs an export with a window-modal progress window: the records' part on the GUI thread, then
// the file copies and the ZIP on a worker, with Cancel. `done` gets the result on the GUI thread
// (also after a cancel). Returns at once.
void qmRunExportWithProgress(ZEExport &exporter, const QList<DocumentSchema *> &documents, const QString &target,
    bool zip, QWidget *parent, std::function<void(const ZEExportResult &)> done);
void qmRunExportWithProgress(ZEExport &exporter, const QStringList &uids, const QString &target, bool zip,
    QWidget *parent, std::function<void(const ZEExportResult &)> done);

// The export's help page (the help URL with the anchor "export"); invalid when the site address
// gives none, and then the dialog's help button does nothing.
QUrl qmExportHelpURL();

// The name the save panels propose: the library package's name without extension (else
// "Belvora") and the localised suffix key (" Export", " Report").
QString qmLibraryFileProposal(const ZEBelvoraLibrary *library, const QString &suffixKey);

// Reveals files in the file manager (org.freedesktop.FileManager1.ShowItems over D-Bus, all
// selected); without that service the folder of the first is opened. Nothing for an empty list.
void qmRevealInFileManager(const QStringList &paths);
