#pragma once

#include "model/BelvoraModel.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

// A small library database with its main context on the test's thread.
class TreeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        workspace = std::make_shared<AppWorkspace>();
        workspace->setDefaultCurrency(QStringLiteral("EUR"));
        stack = qmSetupCoreDataStack(folder.filePath(QStringLiteral("db/database-20.sqlite")), workspace);
        moc = stack->moc();
    }
    void TearDown() override { stack.reset(); }

    SettingsSchema *settings() { return SettingsSchema::qmSingleton(moc); }
    DocumentSchema *document(const QDate &day, bool busy = false, const QString &key = QStringLiteral("date"))
    {
        auto *doc = DocumentSchema::qmNewDocument(moc);
        EXPECT_NE(doc, nullptr);
        if (day.isValid())
            doc->setValue(key, QDateTime(day, QTime(12, 0)));
        doc->setValue(QStringLiteral("busy"), busy);
        return doc;
    }
    void save() { ASSERT_TRUE(moc->qmSaveAndHandleError()); }

    testsupport::TempFolder folder;
    AppWorkspacePtr workspace;
    std::unique_ptr<QmCoreDataStack> stack;
    QmManagedObjectContext *moc = nullptr;
};
