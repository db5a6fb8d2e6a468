#pragma once

// Adds the info sidebar's interface texts (English and German) to the key tables. Idempotent;
// GUI thread.
void qmInstallInfoTexts();
