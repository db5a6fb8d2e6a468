#pragma once

#include "library/PasteboardHelper.h"

// The drop and paste reader until the exchange layer brings its own: files and web addresses
// (text/uri-list) and PDF bytes become one import session of the library ("paste", manual).
// GUI thread.
class ZEImportPasteboard : public PasteboardHelper
{
public:
    QStringList readableTypes() const override;
    bool containsSupportedType(const QMimeData *data) const override;
    bool read(const QMimeData *data, ZEBelvoraLibrary *library, const QString &existingObjectUID) override;
};

// Installs ZEImportPasteboard as the shared reader.
void qmInstallImportPasteboard();
