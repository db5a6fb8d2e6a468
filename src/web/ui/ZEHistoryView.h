#pragma once

// The change history in the info sidebar: the web page of one document's transactions. The
// sidebar hands it its document with setCurrentDocument (a QmManagedObject* in a QVariant; none:
// no document). GUI thread.

#include "web/ui/QmWebScreenView.h"

#include <QVariant>

class ZEHistoryView : public QmWebScreenView
{
    Q_OBJECT
public:
    explicit ZEHistoryView(const std::shared_ptr<ZEBelvoraLibrary> &library, QWidget *parent = nullptr);
    Q_INVOKABLE void setCurrentDocument(const QVariant &document);
};
