#pragma once

// The application's main string table: the English texts the code uses as keys (menu titles, the
// filter bar, dialogs, alerts) with their translations, in :/localizable/<lang>.json. Adds the table
// to the interface kit's key tables and installs the translator, so vel::lc, tr() and qmLocalized()
// all answer from it in the system language, and the English text where it has no entry.
//
// Thread: GUI thread, once at start after qmInstallUikit() (later calls do nothing).
void qmInstallInterfaceTexts();
