#include "export/ui/ZEExportUi.h"

#include "export/ZEExport.h"
#include "export/ui/ExportDialogController.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

void qmInstallExport()
{
    ZELibraryModuleFactories factories = qmLibraryModuleFactories();
    factories.exporter = [](ZEBelvoraLibrary &library) -> std::shared_ptr<ZEExportModule> {
        return std::make_shared<ZEExport>(library.weak_from_this());
    };
    qmSetLibraryModuleFactories(std::move(factories));
}

void qmAddExportMenuItem(QMenu *menu, ZEBelvoraLibrary *library, QWidget *window)
{
    QPointer<QWidget> parent = window;
    const std::weak_ptr<ZEBelvoraLibrary> weak = library->weak_from_this();
    QAction *item = menu->addAction(vel::lc(QStringLiteral("Export…")));
    QObject::connect(item, &QAction::triggered, window, [weak, parent] {
        const auto lib = weak.lock();
        ZEExport *exporter = lib ? ZEExport::of(*lib) : nullptr;
        if (!exporter || !lib->moc() || !parent)
            return;
        QList<DocumentSchema *> documents;
        for (DocumentSchema *doc : qmFetchRecords<DocumentSchema>(lib->moc()))
            if (doc->qmIsActive() && !doc->busy())
                documents.append(doc);
        qmShowExportDialog(*exporter, documents, parent);
    });
    QObject::connect(menu, &QMenu::aboutToShow, item, [item, weak] {
        const auto lib = weak.lock();
        item->setEnabled(lib && lib->isReady() && ZEExport::of(*lib));
    });
}
