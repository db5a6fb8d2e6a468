/*
 * Gives the history screen the uid of the sidebar's document, then has it emit that history.
 */
#include "web/ui/ZEHistoryView.h"

#include "platform/objectstore/QmManagedObject.h"
#include "web/ZEHistoryWebViewController.h"

ZEHistoryView::ZEHistoryView(const std::shared_ptr<ZEBelvoraLibrary> &library, QWidget *parent)
    : QmWebScreenView(std::make_unique<ZEHistoryWebViewController>(library), parent)
{
}

void ZEHistoryView::setCurrentDocument(const QVariant &document)
{
    auto *history = static_cast<ZEHistoryWebViewController *>(screen());
    auto *object = document.value<QmManagedObject *>();
    // Set before the emit, which works on the current document; an empty uid stands for none.
    history->setCurrentDocumentUid(object ? object->stringValue(QStringLiteral("uid")) : QString());
    history->emitCurrentHistory();
}
