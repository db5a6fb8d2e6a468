// The sidebar tree of an open library follows what the user types into the info sidebar.
#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/ZEBelvoraLibrary.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ZEDocumentListController.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "tree/ZETreeFactory.h"
#include "tree/ZETreeUpdater.h"
#include "uikit/ZETagsField.h"
#include "viewer/info/ZEComboBox.h"
#include "viewer/info/ZEInfoValuePanels.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// A node of the tree under `group` ("tags", "contacts", "journal") with that title or uid.
bool hasNode(const QList<ZETreeObjectPtr> &roots, const QString &group, const QString &title)
{
    for (const ZETreeObjectPtr &root : roots) {
        if (root->uid() != group)
            continue;
        for (const ZETreeObjectPtr &child : root->children)
            if (child->title() == title || child->uid() == title)
                return true;
    }
    return false;
}

// What a rebuild on a worker would read at the moment a refresh is announced.
qint64 storedCount(QmManagedObjectContext *main, const QString &entity, const QmPredicate &predicate)
{
    ZEPrivateManagedObjectContext worker(main);
    qint64 n = 0;
    worker.performAndWait([&] { n = worker.qmCount(entity, predicate); });
    return n;
}

class SidebarFollowsEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        createLibrary(tmp.filePath("Books.belvora"));
        device = SimDevice::make("sidebar", QUrl::fromLocalFile(tmp.filePath("Books.belvora") + "/"), tmp.filePath("support"));
        ASSERT_TRUE(device->open());
        moc = device->context();
        SettingsSchema *settings = SettingsSchema::qmSingleton(moc);
        for (const char *key : {"sShowContact", "sShowTag"})
            settings->setValue(QString::fromLatin1(key), true);
        ASSERT_TRUE(moc->qmSaveAndHandleError());
        factory = std::make_shared<ZETreeFactory>();
        factory->setLibrary(device->library());
        updater = std::make_unique<ZETreeUpdater>(factory);
        updater->start();
        ASSERT_TRUE(waitUntil([&] { return updater->rebuildCount() >= 1; }));
    }
    void TearDown() override
    {
        QmNotificationCenter::defaultCenter().removeObservers(&observer);
        updater.reset();
        device->close();
    }
    bool treeShows(const QString &group, const QString &title)
    {
        return waitUntil([&] { return hasNode(updater->treeContent(), group, title); }, 5000);
    }

    testsupport::TempFolder tmp;
    std::shared_ptr<SimDevice> device;
    QmManagedObjectContext *moc = nullptr;
    std::shared_ptr<ZETreeFactory> factory;
    std::unique_ptr<ZETreeUpdater> updater;
    QObject observer;
};

} // namespace

TEST_F(SidebarFollowsEdits, ANewTagAndANewContactTypedInTheInfoSidebarShowInTheTree)
{
    auto *doc = DocumentSchema::qmNewDocument(moc);
    doc->setTitle(QStringLiteral("Receipt"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());

    // Every refresh the screens are told of must already be readable from the store.
    QStringList unseen;
    for (const QString &name : {qm_shouldUpdateTree, qm_shouldUpdateView})
        QmNotificationCenter::defaultCenter().addObserver(name, &observer, [&, name](const QmNotification &) {
            if (!doc->qmTags().isEmpty() && storedCount(moc, TagSchema::kEntity, QmKey("title") == QStringLiteral("Fresh tag")) == 0)
                unseen << name + QStringLiteral(" before the tag was stored");
        });

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *tags = new ZEInfoTags(&window, device->library());
    auto *contact = new ZEInfoContact(&window, device->library());
    layout->addWidget(tags);
    layout->addWidget(contact);
    tags->setRepresentedObject(qmDocumentVariant(doc));
    contact->setRepresentedObject(qmDocumentVariant(doc));
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QLineEdit *tagLine = tags->tokenField()->lineEdit();
    QTest::mouseClick(tagLine, Qt::LeftButton);
    QTest::keyClicks(tagLine, QStringLiteral("Fresh tag"));
    QTest::keyClick(tagLine, Qt::Key_Return);
    QLineEdit *contactLine = contact->comboBox()->lineEdit();
    QTest::mouseClick(contactLine, Qt::LeftButton);
    QTest::keyClicks(contactLine, QStringLiteral("Acme Ltd"));
    QTest::keyClick(contactLine, Qt::Key_Return);
    ASSERT_EQ(doc->qmTags().size(), 1);
    ASSERT_NE(doc->qmContact(), nullptr);

    EXPECT_TRUE(treeShows(QStringLiteral("tags"), QStringLiteral("Fresh tag")));
    EXPECT_TRUE(treeShows(QStringLiteral("contacts"), QStringLiteral("Acme Ltd")));
    EXPECT_TRUE(unseen.isEmpty()) << unseen.join(QStringLiteral(", ")).toStdString();
}

TEST_F(SidebarFollowsEdits, TrashingTheOnlyDocumentOfAYearTakesTheYearOutOfTheJournal)
{
    auto *old = DocumentSchema::qmNewDocument(moc);
    old->setDayDate(QDate(2023, 3, 14).startOfDay());
    auto *recent = DocumentSchema::qmNewDocument(moc);
    recent->setDayDate(QDate(2025, 5, 2).startOfDay());
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    ASSERT_TRUE(treeShows(QStringLiteral("journal"), QStringLiteral("journal/2023")));

    QStringList unseen;
    for (const QString &name : {qm_shouldUpdateTree, qm_shouldUpdateView, qm_shouldUpdateBadge, qm_shouldCheckDocumentCount})
        QmNotificationCenter::defaultCenter().addObserver(name, &observer, [&, name](const QmNotification &) {
            if (old->qmIsArchived() && storedCount(moc, DocumentSchema::kEntity, QmKey("archived").isTrue()) == 0)
                unseen << name + QStringLiteral(" before the trash was stored");
        });
    ZEDocumentListController list(moc, device->library()->shared_from_this());
    list.refreshList();
    list.arrayController()->setSelectedUids({old->uid()});
    list.doTrash();

    EXPECT_TRUE(waitUntil([&] { return !hasNode(updater->treeContent(), QStringLiteral("journal"), QStringLiteral("journal/2023")); }, 5000));
    EXPECT_TRUE(hasNode(updater->treeContent(), QStringLiteral("journal"), QStringLiteral("journal/2025")));
    EXPECT_TRUE(unseen.isEmpty()) << unseen.join(QStringLiteral(", ")).toStdString();
}
