#include "DocumentTestEnv.h"

#include "assets/AssetInfo.h"
#include "assets/DuplicateCache.h"

#include <gtest/gtest.h>

// Read a page at a time (as after a fresh build), the cache learns every document's assets, the
// same as in one read, and the context holds no record afterwards.
TEST(DuplicateCache, PagedFillFindsEveryDocument)
{
    DocumentTestEnv env;
    QmManagedObjectContext *moc = env.stack->moc();
    QStringList uids;
    for (int i = 0; i < 23; ++i) {
        DocumentSchema *doc = env.newDocument(QStringLiteral("Doc %1").arg(i));
        const QByteArray bytes = QByteArray("content ") + QByteArray::number(i);
        doc->setValue(QStringLiteral("asset"), AssetContent::fromData(bytes, "text/plain", "a.txt").assetUrl("C", i));
        uids << doc->uid();
    }
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    moc->reset();

    DuplicateCache whole, paged;
    whole.duplicatesFillCache(moc);
    moc->reset();
    paged.duplicatesFillCache(moc, 5);
    EXPECT_EQ(moc->registeredObjectCount(), 0);
    EXPECT_EQ(paged.count(), 23);
    EXPECT_EQ(whole.count(), 23);
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(paged.findDuplicate(QByteArray("content ") + QByteArray::number(i)).duplicate.value_or(QString()), uids[i]) << i;
}
