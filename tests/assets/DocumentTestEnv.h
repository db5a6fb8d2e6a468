#pragma once

#include "AssetTestLibrary.h"

#include "assets/QmAssetLibrary.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/ZEToken.h"
#include "model/AppWorkspace.h"
#include "model/BelvoraModel.h"
#include "model/DocumentSchema.h"
#include "platform/cloud/QmCloudItems.h"

// An open test library made current, with a local database for document records, and a way to
// set the library's export template.
struct DocumentTestEnv {
    testsupport::TempFolder tmp;
    std::shared_ptr<TestAssetLibrary> library;
    std::unique_ptr<QmCoreDataStack> stack;

    explicit DocumentTestEnv(const std::optional<QString> &password = std::nullopt)
    {
        library = std::make_shared<TestAssetLibrary>(tmp.path(), password);
        stack = qmSetupCoreDataStack(tmp.filePath("db.sqlite"), std::make_shared<AppWorkspace>());
        qmSetCurrentAssetLibrary(library);
    }
    ~DocumentTestEnv()
    {
        qmSetCurrentAssetLibrary(nullptr);
        qmSetLibraryProviderHook({});
        QmCloudItems::setShared(nullptr);
        if (stack)
            stack->close();
    }
    DocumentSchema *newDocument(const QString &title = QStringLiteral("Doc"))
    {
        return qmCreateRecord<DocumentSchema>(stack->moc(), QString(), title);
    }
    // Installs an open-library provider whose shared settings hold this export template (none:
    // no template stored).
    static void setExportTemplate(const std::optional<QString> &stored)
    {
        struct Provider : QmLibraryProvider {
            std::optional<QString> stored;
            QString currency() const override { return QStringLiteral("EUR"); }
            QVariant sharedSetting(const QString &key) const override
            {
                return key == QLatin1String("sTemplateExport") && stored ? QVariant(*stored) : QVariant();
            }
        };
        auto provider = std::make_shared<Provider>();
        provider->stored = stored;
        qmSetLibraryProviderHook([provider] { return provider; });
    }
    static void setExportTemplate(const ZETemplate &templ)
    {
        setExportTemplate(qmBelvoraDataSerialize(templ));
    }
    static ZETokenPtr token(const QString &key) { return std::make_shared<ZEToken>(key, key); }
};
