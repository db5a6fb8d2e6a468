#pragma once

#include "import/ZEImportFiles.h"
#include "platform/objectstore/QmPredicate.h"
#include "uikit/QmViewController.h"

#include <QStringList>
#include <QUrl>

#include <functional>

class QStandardItemModel;
class ZEBelvoraLibrary;
class ZETableView;

// The library setting for watched folders: a table of this device's sources (inactive ones too,
// soft-deleted ones not), adding a folder, removing the selected sources, switching "move to the
// Trash after import" (only while the rule of SourceSchema::canDeleteAfterImport allows it), a
// double click that opens a source's folder, and a help link. Watching itself is ZESources': the
// pane adds folders and rebuilds the observer through it.
//
// The pane's library: its own, else its reference controller's, else the current library. It
// refetches before each appearance and, while visible, on qm_willUpdateWatchedFoldersList.
//
// Thread: GUI thread only.
class ZESettingsTrackedFolders : public QmViewController
{
    Q_OBJECT
public:
    explicit ZESettingsTrackedFolders(QWidget *parent = nullptr, QObject *library = nullptr);
    ~ZESettingsTrackedFolders() override;

    // "did = <this device> AND not deleted".
    static QmPredicate predicate();

    void viewWillAppear() override;
    // Reloads the table from the store (nothing after performDeinit).
    void refetch();
    // Asks for a folder (folderChooser) and adds it with via "settings". Without a window: a
    // warning and no question.
    void doAddSource();
    // Soft-deletes the selected sources, saves once and rebuilds the observer once; an empty
    // selection changes nothing.
    void doRemoveSource();
    // Opens the folder of the first selected source (openURL); nothing without a folder.
    void doDoubleClick();
    void doOpenHelp();
    // Lets go of the table's records once; later calls do nothing.
    void performDeinit();

    // Sources shown, in table order (their uids).
    QStringList shownSourceUIDs() const;
    // Selects the rows of these uids (tests, scripting).
    void selectSources(const QStringList &uids);
    ZETableView *tableView() const { return m_tableView; }

    // The folder question (default: QFileDialog); an empty URL is a cancel.
    std::function<QUrl(QWidget *window)> folderChooser;
    // Opens a URL (default: QDesktopServices::openUrl).
    std::function<void(const QUrl &)> openURL;

protected:
    void setupViewVisible() override;
    void cleanupViewVisible() override;

private:
    ZEBelvoraLibrary *paneLibrary() const;
    void setDeleteAfterImport(const QString &uid, bool on);

    QStandardItemModel *m_model = nullptr;
    ZETableView *m_tableView = nullptr;
    bool m_isArrayControllerCleanedUp = false;
    bool m_filling = false;
};

// Tells the user why a folder cannot be watched (an alert with the folder and the reason); nothing
// for QmFolderRefusal::none. GUI thread.
void qmShowTrackedFolderRefusal(const QUrl &folder, QmFolderRefusal refusal);

// A window with the pane for the library, reachable from the library window's menu until the
// library settings host it. One per library window; shown again when it exists.
void qmShowTrackedFoldersWindow(QWidget *libraryWindow, ZEBelvoraLibrary *library);
