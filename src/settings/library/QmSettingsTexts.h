#pragma once

// Adds the texts of the settings screens to the key tables (once; GUI thread).
void qmInstallSettingsTexts();
