#pragma once

#include "uikit/QmViewController.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QLabel;
class QScrollArea;
class QToolButton;
class QmSettingsRecord;
class UserLogStore;
class ZEBelvoraLibrary;

// The tabs of the library settings, in the order of the tab bar.
enum class LibrarySettingsTab { general, properties, observedFolders, banking, templates, log };
QList<LibrarySettingsTab> qmAllLibrarySettingsTabs();
QString librarySettingsTabRaw(LibrarySettingsTab tab);
// Exactly the six raw values (case-sensitive); none for any other text.
std::optional<LibrarySettingsTab> librarySettingsTabFromRaw(const QString &raw);
QString librarySettingsTabTitle(LibrarySettingsTab tab); // localised
QString librarySettingsTabSymbol(LibrarySettingsTab tab);

// The library settings in the main area of the library window: a title, a tab bar of six
// exclusive buttons (the log tab with a warning badge while the log holds warnings or errors),
// and the selected tab's pane in a scroll area. Each view starts on General; the pane is made
// anew whenever its tab is selected. The shared and this device's settings records are observed
// for the whole view. Without a library, or a library without a context, it shows a short
// "no library" text in place of the pane; so it does when the library closes while shown.
// GUI thread.
class LibrarySettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit LibrarySettingsView(ZEBelvoraLibrary *library, QWidget *parent = nullptr);
    ~LibrarySettingsView() override;

    LibrarySettingsTab selectedTab() const { return m_selected; }
    void selectTab(LibrarySettingsTab tab);
    // Another screen sends the user to a tab: every view switches to it, and a view made before
    // another request starts on it (the view may be made only once its sidebar node is selected).
    static void requestTab(LibrarySettingsTab tab);
    QToolButton *tabButton(LibrarySettingsTab tab) const;
    bool isLogBadgeShown() const;
    // The shown pane; null while the "no library" text stands in its place.
    QWidget *pane() const { return m_pane; }
    QmSettingsRecord *settings() const { return m_settings; }
    QmSettingsRecord *locals() const { return m_locals; }

private:
    void showPane();
    void updateBadge();

    QPointer<ZEBelvoraLibrary> m_library;
    QmSettingsRecord *m_settings = nullptr;
    QmSettingsRecord *m_locals = nullptr;
    QPointer<UserLogStore> m_logStore;
    LibrarySettingsTab m_selected = LibrarySettingsTab::general;
    QButtonGroup *m_tabs;
    QLabel *m_badge = nullptr;
    QScrollArea *m_scroll;
    QWidget *m_pane = nullptr;
};

// The controller the sidebar's "settings" node shows: builds its view once, for its library (its
// own, else its reference controller's, else the open one); with none it shows the "no library"
// text.
class LibrarySettingsViewController : public QmViewControllerBase
{
    Q_OBJECT
public:
    explicit LibrarySettingsViewController(QObject *library = nullptr, QWidget *parent = nullptr);
    // Builds the view (once); called when it is first shown.
    void loadView();
    LibrarySettingsView *settingsView() const { return m_view; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    LibrarySettingsView *m_view = nullptr;
    bool m_loaded = false;
};
