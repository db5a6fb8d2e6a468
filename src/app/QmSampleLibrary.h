#pragma once

#include <QString>

class QmManagedObjectContext;

// Where the sample library lives when the program is started without a library.
QString qmSampleLibraryPath();
// Fills an empty library with a few receipts and invoices so a first start shows something.
void qmFillSampleLibrary(QmManagedObjectContext *moc);
