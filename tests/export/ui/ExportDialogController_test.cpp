#include "export/ui/ExportDialogController.h"

#include "export/ZEExport.h"
#include "export/ui/ZEExportUi.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/AppInfo.h"
#include "model/LocalSchema.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(ExportDialog, SwitchesReadAndWriteTheDeviceSettings)
{
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("dialog", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    LocalSchema *local = LocalSchema::qmSingleton(device->context());
    local->setValue("lExportCSV", true);
    local->setValue("lExportXLS", false);
    local->setValue("lExportZIP", true);
    {
        ExportDialogController dialog(local);
        EXPECT_TRUE(dialog.checkBox("lExportCSV")->isChecked());
        EXPECT_FALSE(dialog.checkBox("lExportXLSGrouped")->isEnabled()) << "grouping only with XLSX";
        EXPECT_FALSE(dialog.checkBox("lExportCreateFolder")->isEnabled()) << "a ZIP always gets its own root";
        dialog.checkBox("lExportXLS")->setChecked(true);
        EXPECT_TRUE(local->boolValue("lExportXLS"));
        EXPECT_TRUE(dialog.checkBox("lExportXLSGrouped")->isEnabled());
        dialog.checkBox("lExportPDF")->setChecked(true);
        dialog.pdfModeBox()->setCurrentIndex(1);
        EXPECT_EQ(local->integerValue("lExportPDFMode"), 1);
        EXPECT_TRUE(dialog.checkBox("lExportPDFDuplex")->isEnabled());
        // The help button opens the export section of the help page.
        EXPECT_NE(dialog.findChild<QToolButton *>("help"), nullptr);
        const QUrl help = qmExportHelpURL();
        EXPECT_EQ(help, QUrl(foundation::siteAddress() + "/help?ref=app#export"));
        EXPECT_EQ(help.fragment(), "export");
        EXPECT_EQ(help.query(), "ref=app");
    }
    ExportDialogController none(nullptr);
    EXPECT_FALSE(none.checkBox("lExportCSV")->isEnabled()) << "no record: nothing to change";
    device->close();
}

TEST(ExportDialog, TheInstalledFactoryGivesEveryLibraryItsExporterAndTheMenuItemFollowsIt)
{
    qmInstallExport();
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("menu", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    ZEExport *exporter = ZEExport::of(*device->library());
    ASSERT_NE(exporter, nullptr);
    EXPECT_EQ(exporter->library().get(), device->library());
    QWidget window;
    QMenu menu;
    qmAddExportMenuItem(&menu, device->library(), &window);
    ASSERT_EQ(menu.actions().size(), 2) << "Export and Report";
    Q_EMIT menu.aboutToShow();
    EXPECT_FALSE(menu.actions().first()->isEnabled()) << "nothing to export";
    EXPECT_FALSE(menu.actions().last()->isEnabled()) << "nothing to report";
    DocumentSchema::qmNewDocument(device->context())
        ->setValue(QStringLiteral("title"), QStringLiteral("Rent"));
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    Q_EMIT menu.aboutToShow();
    EXPECT_TRUE(menu.actions().first()->isEnabled());
    EXPECT_TRUE(menu.actions().last()->isEnabled());
    device->close();
}

TEST(ExportDialog, TheSavePanelsProposeThePackageNameEvenWithItsTrailingSlash)
{
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("proposal", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    EXPECT_EQ(qmLibraryFileProposal(device->library(), " Export"), "Books Export");
    EXPECT_EQ(qmLibraryFileProposal(nullptr, " Report"), "Belvora Report");
    device->close();
}
