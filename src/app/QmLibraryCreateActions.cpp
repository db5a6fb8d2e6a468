#include "QmLibraryCreateActions.h"

#include "import/JavascriptFakeAPI.h"
#include "library/QmLibraryCopies.h"
#include "library/QmSampleData.h"
#include "library/ZEBelvoraLibrary.h"
#include "uikit/ZELocalization.h"
#include "ZELibraryController.h"

#include <QMenu>
#include <QPointer>

void qmAddLibraryCreateActions(QMenu *menu, ZELibraryController *controller)
{
    const QPointer<ZELibraryController> guard(controller);
    const auto openPath = [guard] {
        const auto library = guard ? guard->currentDocument() : nullptr;
        return library ? library->fileURL().toLocalFile() : QString();
    };
    for (const bool isFolder : {false, true}) {
        menu->addAction(qmLocalized(isFolder ? QStringLiteral("library.menu.newLibraryFolder")
                                             : QStringLiteral("library.menu.newLibrary")),
                menu, [isFolder, openPath] { qmLibraryCreateNewDocument(isFolder, openPath()); })
            ->setObjectName(isFolder ? QStringLiteral("newLibraryFolder") : QStringLiteral("newLibrary"));
    }
    qmInstallSampleDataScripts();
    for (const bool isFolder : {false, true}) {
        menu->addAction(qmLocalized(isFolder ? QStringLiteral("library.menu.newSampleLibraryFolder")
                                             : QStringLiteral("library.menu.newSampleLibrary")),
                menu, [isFolder, openPath] { qmGenerateFakeDataDocument(isFolder, openPath()); })
            ->setObjectName(
                isFolder ? QStringLiteral("newSampleLibraryFolder") : QStringLiteral("newSampleLibrary"));
    }
    for (const bool isFolder : {false, true}) {
        QAction *save = menu->addAction(
            qmLocalized(isFolder ? QStringLiteral("library.menu.saveCopyFolder") : QStringLiteral("library.menu.saveCopy")), menu,
            [guard, isFolder] {
                if (guard)
                    qmSaveCopyAs(guard->currentDocument(), isFolder);
            });
        save->setObjectName(isFolder ? QStringLiteral("saveCopyFolder") : QStringLiteral("saveCopy"));
        // Only a ready library can be copied.
        QObject::connect(menu, &QMenu::aboutToShow, save, [guard, save] {
            const auto library = guard ? guard->currentDocument() : nullptr;
            save->setEnabled(library && library->isReady());
        });
    }
}
