#include "SettingsFixture.h"

#include "foundation/UserLogStore.h"
#include "settings/library/AppHelpLabel.h"
#include "settings/folders/ZESettingsTrackedFolders.h"

TEST(LibrarySettingsTab, RawValuesAreExactAndInBarOrder)
{
    const QStringList order = { "general", "properties", "observedFolders", "banking", "templates", "log" };
    QStringList raws;
    for (LibrarySettingsTab tab : qmAllLibrarySettingsTabs())
        raws << librarySettingsTabRaw(tab);
    EXPECT_EQ(raws, order);
    const std::vector<std::pair<QString, std::optional<LibrarySettingsTab>>> cases = {
        { "observedFolders", LibrarySettingsTab::observedFolders },
        { "log", LibrarySettingsTab::log },
        { "Log", std::nullopt },
        { "folders", std::nullopt },
        { "", std::nullopt },
        { "general ", std::nullopt },
    };
    for (const auto &[raw, tab] : cases)
        EXPECT_EQ(librarySettingsTabFromRaw(raw), tab) << raw.toStdString();
}

TEST_F(SettingsTest, FrameShowsSixTabsAndEveryNewViewStartsOnGeneral)
{
    LibrarySettingsView *v = show(LibrarySettingsTab::log);
    EXPECT_EQ(v->selectedTab(), LibrarySettingsTab::log);
    for (LibrarySettingsTab tab : qmAllLibrarySettingsTabs())
        ASSERT_NE(v->tabButton(tab), nullptr);
    EXPECT_TRUE(v->tabButton(LibrarySettingsTab::log)->isChecked());
    view = std::make_unique<LibrarySettingsView>(a->library());
    EXPECT_EQ(view->selectedTab(), LibrarySettingsTab::general);
    EXPECT_TRUE(view->tabButton(LibrarySettingsTab::general)->isChecked());
    EXPECT_EQ(view->pane()->objectName(), "GeneralSettingsView");
    // Each tab shows its own pane.
    const std::vector<std::pair<LibrarySettingsTab, QString>> panes = {
        { LibrarySettingsTab::properties, "PropertiesSettingsView" },
        { LibrarySettingsTab::observedFolders, "ObservedFoldersSettingsView" },
        { LibrarySettingsTab::banking, "SepaSettingsView" },
        { LibrarySettingsTab::templates, "TemplatesSettingsView" },
        { LibrarySettingsTab::log, "LogSettingsView" },
    };
    for (const auto &[tab, name] : panes) {
        view->tabButton(tab)->click();
        EXPECT_EQ(view->selectedTab(), tab);
        ASSERT_NE(view->pane(), nullptr);
        EXPECT_EQ(view->pane()->objectName(), name);
    }
    view->tabButton(LibrarySettingsTab::observedFolders)->click();
    EXPECT_NE(view->pane()->findChild<ZESettingsTrackedFolders *>(), nullptr) << "the watched folders themselves";
}

TEST_F(SettingsTest, LogBadgeFollowsWarningsLive)
{
    LibrarySettingsView *v = show();
    UserLogStore *log = a->library()->userLog();
    log->clear();
    EXPECT_FALSE(v->isLogBadgeShown());
    log->info(QStringLiteral("just so"));
    EXPECT_FALSE(v->isLogBadgeShown()) << "info entries leave the badge off";
    log->warn(QStringLiteral("#import cannot read a file"));
    EXPECT_TRUE(v->isLogBadgeShown()) << "shown without reselecting the tab";
    EXPECT_EQ(v->selectedTab(), LibrarySettingsTab::general);
    log->clear();
    EXPECT_FALSE(v->isLogBadgeShown());
}

TEST_F(SettingsTest, NoLibraryShowsATextInsteadOfAnEmptyArea)
{
    LibrarySettingsView none(nullptr);
    EXPECT_EQ(none.pane(), nullptr);
    EXPECT_NE(none.findChild<QLabel *>("noLibrary"), nullptr);

    LibrarySettingsViewController controller(nullptr);
    controller.loadView();
    // With no library of its own the controller uses the open one (none in this process here).
    EXPECT_TRUE(controller.settingsView() || controller.findChild<QLabel *>("noLibrary"));

    LibrarySettingsView *v = show();
    ASSERT_NE(v->pane(), nullptr);
    a->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(v->pane(), nullptr) << "a closed library leaves the text, not a stale form";
    EXPECT_NE(v->findChild<QLabel *>("noLibrary"), nullptr);
}

TEST(HelpLabels, LightUpWhileHoveredAndOpenTheirAnchor)
{
    QList<QUrl> opened;
    AppHelpLabel::setOpenURLHandler([&](const QUrl &url) { opened << url; });
    AppHelpSection section(QStringLiteral("s.general"), QString(), false);
    AppHelpLabel *row = section.addRow(QStringLiteral("s.currencyLabel"), QStringLiteral("setcurrency"), new QLabel("x"));
    EXPECT_TRUE(row->url().toString().endsWith("#setcurrency"));
    EXPECT_DOUBLE_EQ(row->symbolOpacity(), 0.25);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isHovering());
    EXPECT_DOUBLE_EQ(row->symbolOpacity(), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovering());
    EXPECT_DOUBLE_EQ(row->symbolOpacity(), 0.25);
    // A section without a topic of its own: no symbol, never lit, still a link to the help page.
    AppHelpLabel *header = section.header();
    EXPECT_FALSE(header->showsSymbol());
    QApplication::sendEvent(header, &enter);
    EXPECT_FALSE(header->isHovering());
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_FALSE(opened.first().hasFragment());
    AppHelpLabel::setOpenURLHandler({});
}
