#pragma once

#include "model/BelvoraModel.h"
#include "model/DocumentSchema.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

// A library database in a temporary folder with its main context on the test's (GUI) thread.
class ModelFixture : public ::testing::Test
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

    DocumentSchema *newDocument()
    {
        auto *doc = DocumentSchema::qmNewDocument(moc);
        EXPECT_NE(doc, nullptr);
        return doc;
    }
    static Decimal dec(const char *text) { return Decimal::fromString(QString::fromLatin1(text)); }

    testsupport::TempFolder folder;
    AppWorkspacePtr workspace;
    std::unique_ptr<QmCoreDataStack> stack;
    QmManagedObjectContext *moc = nullptr;
};
