#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>

class DocumentSchema;
class LocalSchema;
class QCheckBox;
class QComboBox;
class ZEExport;

// The export options sheet: every switch reads and writes this device's settings record of the
// library ("lExport*") as it changes, so the driver finds them there. Its only result is whether
// the user chose Export.
//
// GUI thread. Works on no record (everything disabled) when the library has none.
class ExportDialogController : public QDialog
{
    Q_OBJECT
public:
    ExportDialogController(LocalSchema *settings, QWidget *parent = nullptr);

    // The switch of a setting key (tests drive the dialog through it), or null.
    QCheckBox *checkBox(const QString &key) const;
    QComboBox *pdfModeBox() const { return m_pdfMode; }

private:
    void addSwitch(const QString &key, const QString &text, QWidget *parentBox);
    void updateEnabled();
    LocalSchema *m_settings;
    QList<std::pair<QString, QCheckBox *>> m_boxes;
    QComboBox *m_pdfMode = nullptr;
};

// The whole export from a window: the options sheet, then (window-modal) the destination, a ZIP
// file or a folder name, then the export; failures and name problems in one alert at the end, and
// the written files revealed when "lExportShowDestination" is on. Returns at once; `done` (may be
// empty) gets the result's written list when the export has run.
void qmShowExportDialog(ZEExport &exporter, const QList<DocumentSchema *> &documents, QWidget *window,
    std::function<void(const QStringList &written)> done = {});

// Reveals files in the file manager (org.freedesktop.FileManager1.ShowItems over D-Bus, all
// selected); without that service the folder of the first is opened. Nothing for an empty list.
void qmRevealInFileManager(const QStringList &paths);
