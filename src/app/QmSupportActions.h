#pragma once

// The application's help and support side: the light/dark monitor, and the Help menu entries of
// every library window for the support form, the log files, the update check and the About window.
//
// Thread: GUI thread, after qmInstallUikit().

#include <functional>

// What the menu entries run; an unset entry is left out of the menu.
struct QmSupportMenuActions {
    std::function<void()> showSupportForm;
    std::function<void()> checkForUpdates;
    std::function<void()> checkForBetaUpdates;
};

// Starts watching for switches between light and dark (QmAppearanceMonitor, so
// qm_interfaceThemeDidChange is posted from the start) and installs the Help menu entries.
void qmInstallSupportActions(const QmSupportMenuActions &actions = {});
// Shows the current log file in the file manager (FileManager1.ShowItems), else opens its folder.
void qmShowLogFiles();
