#pragma once

// The application's help and support side: the light/dark monitor, and (with the delegate) the
// menu entries for the support form, the About window and the update check.
//
// Thread: GUI thread, after qmInstallUikit().

// Starts watching for switches between light and dark (QmAppearanceMonitor), so
// qm_interfaceThemeDidChange is posted from the start.
void qmInstallSupportActions();
