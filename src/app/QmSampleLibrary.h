#pragma once

#include <QString>

class QmManagedObjectContext;

// Where the sample library lives when the program is started without a library.
QString qmSampleLibraryPath();
// Makes the sample library at path (a missing or empty folder) with the sample-content script:
// records for the locale's currency and tax rates, and the PDFs drawn at its first opening. When
// the script cannot make it, an empty library is made instead (which qmFillSampleLibrary fills
// once it is open). Blocks until written; GUI thread. Throws what qmCreateLibrary throws.
void qmMakeSampleLibrary(const QString &path);
// Fills an empty library with a few receipts and invoices so a first start shows something; a
// library that has documents is left alone.
void qmFillSampleLibrary(QmManagedObjectContext *moc);
