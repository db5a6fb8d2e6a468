#pragma once

// What a screen beside the document list (the dashboard) sees of the list: the documents in view
// and whether the selection covers everything. The list's array controller is adapted to it by the
// application; screens above the library use it without knowing the list. GUI thread.

#include <QList>
#include <QStringList>

#include <functional>

class DocumentSchema;

class QmDocumentSelectionSource
{
public:
    virtual ~QmDocumentSelectionSource() = default;
    // The selected documents' uids, or all listed ones when none is selected, in list order.
    virtual QStringList activeUids() const = 0;
    virtual QList<DocumentSchema *> activeRecords() const = 0;
    // Nothing or every listed document is selected.
    virtual bool isFullySelected() const = 0;
    // Called after each change of the selection or of the listed documents.
    std::function<void()> changed;
};
