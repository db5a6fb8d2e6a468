#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QMimeData;
class ZEBelvoraLibrary;

// Reads dropped or pasted data into a library: files, PDFs, images, documents of this program.
// The exchange layer installs the real reader; until then the default knows no type, so the window
// refuses every drop.
//
// Thread: GUI thread (the data of a drop lives only during the drop).
class PasteboardHelper
{
public:
    virtual ~PasteboardHelper() = default;

    // The MIME types the reader takes, for the drop targets.
    virtual QStringList readableTypes() const { return {}; }
    // Whether the data holds at least one type the reader takes.
    virtual bool containsSupportedType(const QMimeData *data) const;
    // Starts the imports of the data into the library (null: no library; the reader decides what
    // that means), as new documents or, with existingObjectUID, into that document. True when it
    // took something.
    virtual bool read(const QMimeData *data, ZEBelvoraLibrary *library, const QString &existingObjectUID)
    {
        (void)data;
        (void)library;
        (void)existingObjectUID;
        return false;
    }

    // The process-wide reader; setShared(null) restores the default.
    static std::shared_ptr<PasteboardHelper> shared();
    static void setShared(std::shared_ptr<PasteboardHelper> helper);
};
