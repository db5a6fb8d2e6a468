#include "model/EntityAttributeNames.h"

#include "model/BelvoraModel.h"
#include "platform/objectstore/QmObjectModel.h"

#include <QSet>

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace
{

TEST(EntityAttributeNames, EachEntityHasItsCountAndSortedRuns)
{
    const std::vector<std::pair<QString, int>> counts { { "CategorySchema", 13 }, { "ContactSchema", 24 },
        { "DocumentSchema", 43 }, { "DocumentTypeSchema", 14 }, { "LocalSchema", 40 },
        { "SettingsSchema", 54 }, { "SourceSchema", 19 }, { "TagSchema", 13 } };
    const auto &table = entityAttributeNames();
    EXPECT_EQ(table.size(), 8);
    for (const auto &[entity, count] : counts) {
        SCOPED_TRACE(entity.toStdString());
        const QStringList names = table.value(entity);
        ASSERT_EQ(names.size(), count);
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), count) << "a name twice";
        QStringList base = names.mid(0, 13), own = names.mid(13);
        QStringList sortedBase = base, sortedOwn = own;
        std::sort(sortedBase.begin(), sortedBase.end());
        std::sort(sortedOwn.begin(), sortedOwn.end());
        EXPECT_EQ(base, sortedBase);
        EXPECT_EQ(own, sortedOwn);
        EXPECT_EQ(base, table.value("TagSchema"));
    }
}

// The table is fixed data: it must not drift from what the object store declares.
TEST(EntityAttributeNames, EveryNameIsDeclaredByTheObjectStore)
{
    const auto model = qmBelvoraModel();
    for (auto it = entityAttributeNames().begin(); it != entityAttributeNames().end(); ++it) {
        const QmEntityDescription *entity = model->entity(it.key());
        ASSERT_NE(entity, nullptr) << it.key().toStdString();
        QSet<QString> declared;
        for (const auto &a : entity->allAttributes())
            declared.insert(a.name);
        EXPECT_EQ(QSet<QString>(it.value().begin(), it.value().end()), declared) << it.key().toStdString();
    }
}

TEST(EntityAttributeNames, MembershipIsExact)
{
    struct Case {
        const char *entity;
        const char *key;
        bool valid;
    };
    const Case cases[] = {
        { "CategorySchema", "uid", true },
        { "TagSchema", "iban", false },
        { "DocumentSchema", "deleted_", true },
        { "DocumentSchema", "deleted", false },
        { "DocumentSchema", "syncTime", false },
        { "ContactSchema", "tagsJson", true },
        { "DocumentSchema", "tagsJson", true },
        { "CategorySchema", "tagsJson", false },
        { "SourceSchema", "mode", true },
        { "DocumentTypeSchema", "mode", true },
        { "DocumentSchema", "mode", false },
        { "SettingsSchema", "sShowTax", true },
        { "SettingsSchema", "sshowtax", false },
        { "settingsschema", "sShowTax", false },
        { " SettingsSchema", "sShowTax", false },
        { "BaseSchema", "uid", false },
        { "DocumentSchema", "", false },
        { "", "uid", false },
        { "LocalSchema", "lExportCSV", true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(qmIsEntityAttributeName(c.entity, c.key), c.valid) << c.entity << " / " << c.key;
}

TEST(EntityAttributeNames, FirstUseFromManyThreadsGivesOneTable)
{
    std::vector<std::future<const void *>> futures;
    for (int i = 0; i < 8; ++i)
        futures.push_back(
            std::async(std::launch::async, [] { return (const void *)&entityAttributeNames(); }));
    const void *first = futures.front().get();
    for (size_t i = 1; i < futures.size(); ++i)
        EXPECT_EQ(futures[i].get(), first);
}

} // namespace
