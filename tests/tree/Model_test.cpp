/*
 * Puts a generated tree into the model and checks lookup by uid, parents, flags and renaming,
 * while Qt's model tester watches for broken index or signal rules.
 */
#include "tree/ZETreeModel.h"

#include "tree/ZETreeFactory.h"

#include "TreeFixture.h"

#include <QAbstractItemModelTester>

TEST_F(TreeFixture, ModelShowsTheTreeAndFindsNodesByUid)
{
    for (const char *key : { "sShowContact", "sShowCategory", "sShowTag" })
        settings()->setValue(QString::fromLatin1(key), true);
    BaseSchema::qmCreateRecord(
        moc, QStringLiteral("ContactSchema"), QStringLiteral("c1"), QStringLiteral("ACME"));
    document(QDate(2025, 3, 1));
    save();
    ZETreeModel model;
    // Attached before the content is set, so the tester also follows that change; Fatal ends the
    // run at the first inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QList<ZETreeObjectPtr> nodes = ZETreeFactory::generateContent(moc);
    // A uid met twice: the first in pre-order is found.
    auto twin = ZETreeObject::make(QStringLiteral("twin"));
    // Appended last, this node comes after the real contact in pre-order. The parent check below
    // tells the two apart, as the real one sits under contacts and the twin at the top level.
    twin->setUid(QStringLiteral("c1"));
    nodes.append(twin);
    model.setTreeContent(nodes);

    EXPECT_EQ(model.rowCount(), nodes.size());
    const QModelIndex c1 = model.indexForUid(QStringLiteral("c1"));
    ASSERT_TRUE(c1.isValid());
    EXPECT_EQ(c1.data().toString(), QStringLiteral("ACME"));
    EXPECT_EQ(c1.parent().data(ZETreeModel::UidRole).toString(), QStringLiteral("contacts"));
    EXPECT_TRUE(model.flags(c1) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(c1) & Qt::ItemIsDropEnabled);
    const QModelIndex group = model.indexForUid(QStringLiteral("journal"));
    EXPECT_FALSE(model.flags(group) & Qt::ItemIsSelectable);
    const QModelIndex month = model.indexForUid(QStringLiteral("journal/2025/3"));
    ASSERT_TRUE(month.isValid());
    EXPECT_EQ(month.parent().parent(), group);
    EXPECT_FALSE(model.indexForUid(QStringLiteral("nothing")).isValid());

    EXPECT_FALSE(model.setData(model.indexForUid(QStringLiteral("all")), QStringLiteral("x")));
    EXPECT_TRUE(model.setData(c1, QStringLiteral("ACME GmbH")));
    EXPECT_EQ(c1.data().toString(), QStringLiteral("ACME GmbH"));
    // No result is compared here; the tester checks what the model signals.
    model.badgesChanged();
}
