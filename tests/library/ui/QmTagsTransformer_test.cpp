/*
 * Checks a value transformer, looked up by name, that turns tag records into their titles and
 * titles back into tag records. The test creates a library in a temporary folder, opens it, waits
 * until it is ready and saves four tags. It then runs both directions against those records.
 * Closing the library comes last, because the final check is that the reverse direction gives no
 * tags once the library is closed.
 */
#include "library/ui/QmTagsTransformer.h"

#include "TestSupport.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZELibraryUi.h"
#include "model/BaseSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/ZEUikit.h"

#include <gtest/gtest.h>

namespace {

TEST(QmTagsTransformer, TitlesBothWaysFindingOrMakingTags)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Books.belvora-space");
    qmCreateLibrary(path);
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(tmp.filePath("support/data/"));
    auto library = ZEBelvoraLibrary::make(options);
    library->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
    auto *moc = library->moc();
    auto *travel = qmCreateRecord<TagSchema>(moc, QString(), QStringLiteral("Travel"));
    auto *office = qmCreateRecord<TagSchema>(moc, QString(), QStringLiteral("Äpfel"));
    auto *untitled = qmCreateRecord<TagSchema>(moc, QString(), QString());
    auto *gone = qmCreateRecord<TagSchema>(moc, QString(), QStringLiteral("Gone"));
    // Only the flag is set: the record and its title stay in the context, so a reverse lookup must
    // pass over it by the flag.
    gone->setQmIsDeleted(true);
    ASSERT_TRUE(library->saveDocument());

    qmInstallUikit();
    qmInstallLibraryUi();
    const auto transformer = ZEValueTransformer::valueTransformerForName(QStringLiteral("QmTagsTransformer"));
    ASSERT_TRUE(transformer);
    ASSERT_TRUE(transformer->allowsReverseTransformation());

    // Forward: titles sorted for the locale, untitled tags left out; anything else gives nothing.
    const QVariant titles = transformer->transformedValue(QVariant::fromValue(QList<TagSchema *>{travel, untitled, office}));
    // By plain code units "Ä" (U+00C4) would come after "T" (U+0054), so this order holds only
    // with the locale's collation.
    EXPECT_EQ(titles.toStringList(), (QStringList{"Äpfel", "Travel"}));
    EXPECT_FALSE(transformer->transformedValue(QStringLiteral("Travel")).isValid());

    // Reverse: exact titles find their tag, others (and a deleted tag's title) make one; blanks none.
    const auto tags = transformer->reverseTransformedValue(QStringList{"Travel", "travel", "Gone", "  ", "New", "New"})
                          .value<QList<TagSchema *>>();
    // Six titles give five tags: just the blank one drops out, so the two "New" entries end up at
    // indexes 3 and 4.
    ASSERT_EQ(tags.size(), 5);
    EXPECT_EQ(tags[0], travel);
    EXPECT_NE(tags[1], travel);
    EXPECT_EQ(tags[1]->title(), QStringLiteral("travel"));
    EXPECT_NE(tags[2], gone);
    EXPECT_EQ(tags[3], tags[4]) << "a title made once is found the second time";
    EXPECT_EQ(tags[3]->value(QStringLiteral("via")).toString(), QStringLiteral("transformer"));
    EXPECT_TRUE(transformer->reverseTransformedValue(QStringList{}).value<QList<TagSchema *>>().isEmpty());
    EXPECT_TRUE(transformer->reverseTransformedValue(5).value<QList<TagSchema *>>().isEmpty());
    library->close();
    // "Travel" found its tag while the library was open, so the empty list here comes from the
    // closing.
    EXPECT_TRUE(transformer->reverseTransformedValue(QStringList{"Travel"}).value<QList<TagSchema *>>().isEmpty());
}

} // namespace
