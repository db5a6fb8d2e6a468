/*
 * Checks which widget a DestinationViewManager puts into its QmView for a given tree node,
 * document count and stored view mode. The fixture supplies FakeList widgets through the static
 * list factory and feeds the count from a plain member. Tests change the count or the defaults,
 * call showViewController() or updatePlaceholder(), and read the outcome through shown(),
 * representedUid() and the made counter. The last test builds its managers without the fixture,
 * each lacking either the library or the view.
 */
#include "tree/ui/DestinationViewManager.h"

#include "foundation/QmDefaults.h"
#include "library/ui/ZEPlaceholderViewController.h"
#include "uikit/QmView.h"
#include "uikit/QmViewController.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <gtest/gtest.h>

namespace
{
// A list form that remembers its form and the node it was given.
class FakeList : public QmViewController
{
public:
    FakeList(bool table, QObject *library)
        : QmViewController(nullptr, library)
        , table(table)
    {
    }
    bool table;
};

ZETreeObjectPtr node(const char *uid)
{
    auto n = ZETreeObject::make(QString::fromLatin1(uid));
    n->setUid(QString::fromLatin1(uid));
    return n;
}

class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings file lies in a temporary folder, so ViewMode starts unset and the first
        // list a test gets is the card form.
        defaults = std::make_unique<QmDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
        // Counting the factory calls in made lets a test tell a reused list from a new one without
        // relying on addresses alone.
        DestinationViewManager::setListFactory([this](bool table, QObject *lib) -> QWidget * {
            ++made;
            return new FakeList(table, lib);
        });
        // The count is passed as a callable that reads the member, so a test can change count
        // after the manager is built.
        manager = std::make_unique<DestinationViewManager>(
            &view, &library, [this] { return count; }, defaults.get());
        manager->setupManager();
    }
    void TearDown() override
    {
        // The manager goes first, while the view, library and defaults it points to still exist.
        // The factory is static and captured this, so it must not outlive the fixture.
        manager.reset();
        DestinationViewManager::setListFactory({});
    }
    FakeList *list() const { return dynamic_cast<FakeList *>(manager->documentListViewController()); }
    QString shown() const
    {
        QWidget *hosted = view.viewController();
        // Null is handled before the comparisons, because an accessor that also returns null would
        // otherwise match an empty view and give a wrong name.
        if (!hosted)
            return QStringLiteral("none");
        if (hosted == manager->placeholderViewController())
            return QStringLiteral("placeholder");
        if (hosted == manager->settingsViewController())
            return QStringLiteral("settings");
        if (auto *l = dynamic_cast<FakeList *>(hosted))
            return l->table ? QStringLiteral("table") : QStringLiteral("cards");
        return QStringLiteral("other");
    }
    QString representedUid() const
    {
        return list() ? list()->representedObject().value<ZETreeObjectPtr>()->uid() : QString();
    }

    testsupport::TempFolder folder;
    std::unique_ptr<QmDefaults> defaults;
    QmView view;
    QObject library;
    qint64 count = 0;
    int made = 0;
    std::unique_ptr<DestinationViewManager> manager;
};
} // namespace

// Without counted documents only the settings, the trash and Recent Imports show more than the
// placeholder; with documents every node shows the list.
TEST_F(ManagerTest, WhatEachNodeShows)
{
    const struct {
        const char *uid;
        qint64 count;
        const char *shown;
    } cases[] = {
        { nullptr, 0, "placeholder" },
        { nullptr, 5, "placeholder" },
        { "all", 0, "placeholder" },
        { "settings", 0, "settings" },
        { "trash", 0, "cards" },
        { "filter/recent", 0, "cards" },
        { "filter/inbox", 0, "placeholder" },
        { "all", 1, "cards" },
        { "settings", 3, "settings" },
        { "journal/2025/3", 2, "cards" },
    };
    // All rows run on one manager, so each starts from what the row before left. For example,
    // "filter/inbox" with count 0 follows "filter/recent", which showed cards, and so also checks
    // that an existing list is taken down.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uid ? c.uid : "no node");
        count = c.count;
        manager->showViewController(c.uid ? node(c.uid) : nullptr);
        EXPECT_EQ(shown(), QString::fromLatin1(c.shown));
        if (QString::fromLatin1(c.shown) == QLatin1String("cards"))
            EXPECT_EQ(representedUid(), QString::fromLatin1(c.uid));
        else
            EXPECT_EQ(manager->documentListViewController(), nullptr) << "the list is torn down";
    }
}

// One list per view mode: a node change only changes its node; another mode makes a new list and
// ends the old one. Any mode but 1 is the card form.
TEST_F(ManagerTest, ListIsReusedPerViewMode)
{
    count = 10;
    manager->showViewController(node("all"));
    QPointer<QWidget> first = manager->documentListViewController();
    manager->showViewController(node("filter/starred"));
    EXPECT_EQ(manager->documentListViewController(), first.data());
    EXPECT_EQ(representedUid(), QStringLiteral("filter/starred"));
    EXPECT_EQ(made, 1);

    defaults->setInt(QStringLiteral("ViewMode"), 1);
    manager->showViewController(node("filter/starred"));
    EXPECT_EQ(shown(), QStringLiteral("table"));
    EXPECT_EQ(made, 2);
    // No event loop runs in the test, so a deletion put off with deleteLater() takes place only
    // when the deferred-delete events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the card list was ended";

    // Going back to cards makes a third list, since the first card list was ended rather than kept
    // for later.
    defaults->setInt(QStringLiteral("ViewMode"), 2);
    manager->showViewController(node("all"));
    EXPECT_EQ(shown(), QStringLiteral("cards"));
    EXPECT_EQ(made, 3);
}

// The count decides again only when the placeholder no longer fits it.
TEST_F(ManagerTest, PlaceholderFollowsTheCount)
{
    manager->showViewController(node("all"));
    EXPECT_EQ(shown(), QStringLiteral("placeholder"));
    count = 1;
    manager->updatePlaceholder(node("all"));
    EXPECT_EQ(shown(), QStringLiteral("cards"));
    QWidget *list = manager->documentListViewController();
    count = 4;
    manager->updatePlaceholder(node("all"));
    EXPECT_EQ(manager->documentListViewController(), list);
    EXPECT_EQ(made, 1);

    count = 0;
    manager->showViewController(node("trash"));
    manager->updatePlaceholder(node("trash"));
    EXPECT_EQ(shown(), QStringLiteral("cards")) << "the trash keeps its list";
    // With count 0 the node decides: the trash kept its list just above, while "all" falls back to
    // the placeholder.
    manager->updatePlaceholder(node("all"));
    EXPECT_EQ(shown(), QStringLiteral("placeholder"));

    manager->showViewController(node("settings"));
    count = 2;
    manager->updatePlaceholder(node("settings"));
    EXPECT_EQ(shown(), QStringLiteral("settings"));

    manager->cleanup();
    EXPECT_EQ(view.viewController(), nullptr);
    EXPECT_EQ(manager->destinationViewController(), nullptr);
    // The second call finds nothing left to take down and must still return normally.
    manager->cleanup();
}

// A manager without library or view shows nothing and fails nowhere.
TEST(DestinationViewManagerTest, MissingLibraryOrViewShowsNothing)
{
    QmView view;
    QObject library;
    DestinationViewManager noLibrary(&view, nullptr);
    noLibrary.setupManager();
    noLibrary.showViewController(nullptr);
    EXPECT_EQ(view.viewController(), nullptr);
    DestinationViewManager noView(nullptr, &library);
    noView.setupManager();
    noView.showViewController(nullptr);
    EXPECT_EQ(noView.destinationViewController(), nullptr);
    EXPECT_FALSE(ZEPlaceholderViewController::helpPageUrl().fragment().isEmpty());
}
