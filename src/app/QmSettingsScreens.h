#pragma once

class QMenu;
class QWidget;

// The settings screens in the running program: the library settings for the sidebar's "settings"
// node, and the application settings window. GUI thread.
void qmInstallSettingsScreens();
// Adds "Settings…" (Ctrl+,) to a menu; it opens the application settings window.
void qmAddSettingsMenuItem(QMenu *menu);
// The application settings window, made on first use and kept until the program ends.
QWidget *qmShowAppSettings();
