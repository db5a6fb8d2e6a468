/*
 * Checks how text keys in widgets and menus are replaced by entries of the localization tables,
 * and how lookups fall back or fill in arguments. Each test first creates a Texts object, which
 * adds its own entries to the process-wide English table and takes them out again when the test
 * ends. Two tests translate a widget tree and a menu through a mark on a parent object; the third
 * calls the lookup functions directly.
 */
#include "uikit/ZELocalization.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{
// The entries live as long as the test: other tests of the process see the real tables.
struct Texts {
    // The current language is saved in the initializer, before the body switches to English;
    // otherwise the destructor could not restore it.
    Texts()
        : language(ZELocalization::language())
    {
        ZELocalization::setLanguage(QStringLiteral("en"));
        ZELocalization::addEntries(QStringLiteral("en"), entries);
    }
    // Removes by key just what the constructor added, then puts the saved language back.
    ~Texts()
    {
        ZELocalization::removeEntries(QStringLiteral("en"), entries.keys());
        ZELocalization::setLanguage(language);
    }
    const QString language;
    const QHash<QString, QString> entries {
                { QStringLiteral("marks.title"), QStringLiteral("Title") },
                { QStringLiteral("marks.button"), QStringLiteral("Press...") },
                { QStringLiteral("marks.placeholder"), QStringLiteral("Type here") },
                { QStringLiteral("marks.tip"), QStringLiteral("A hint") },
                { QStringLiteral("marks.menu"), QStringLiteral("File") },
                { QStringLiteral("marks.item"), QStringLiteral("Open") },
                { QStringLiteral("marks.sub"), QStringLiteral("Recent") },
                { QStringLiteral("marks.subItem"), QStringLiteral("Clear") },
                { QStringLiteral("marks.same"), QStringLiteral("marks.same") },
                { QStringLiteral("marks.count"), QStringLiteral("%2 of %1") },
                { QStringLiteral("marks.version"), QStringLiteral("Version %1 (%2)") },
            };
};
} // namespace

TEST(ZELocalizationMarks, MarkedViewTranslatesItsChildrenNotItsSiblings)
{
    Texts texts;
    QWidget window;
    auto *marked = new QWidget(&window);
    marked->setProperty(ZELocalization::kLocalizeProperty, QString());
    auto *label = new QLabel(QStringLiteral("marks.title"), marked);
    auto *inner = new QWidget(marked);
    auto *button = new QPushButton(QStringLiteral("marks.button"), inner);
    button->setToolTip(QStringLiteral("marks.tip"));
    auto *edit = new QLineEdit(inner);
    edit->setPlaceholderText(QStringLiteral("marks.placeholder"));
    auto *sibling = new QWidget(&window);
    auto *siblingLabel = new QLabel(QStringLiteral("marks.title"), sibling);

    // The return value counts marked objects, not texts: only one view has the property, yet four
    // texts below it change, some of them two levels down.
    EXPECT_EQ(ZELocalization::localizeMarkedObjects(&window), 1);
    EXPECT_EQ(label->text(), QStringLiteral("Title"));
    // Three dots in an entry come out as the single ellipsis character.
    EXPECT_EQ(button->text(), QStringLiteral("Press…"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("A hint"));
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Type here"));
    // Same key as the label above, but outside the marked view, so the raw key stays.
    EXPECT_EQ(siblingLabel->text(), QStringLiteral("marks.title"));
}

TEST(ZELocalizationMarks, MarkedMenuTranslatesItemsAndSubmenus)
{
    Texts texts;
    QMenu menu(QStringLiteral("marks.menu"));
    QAction *item = menu.addAction(QStringLiteral("marks.item"));
    QMenu *sub = menu.addMenu(QStringLiteral("marks.sub"));
    QAction *subItem = sub->addAction(QStringLiteral("marks.subItem"));
    // One call on the top menu reaches its title, its item and the submenu with its own item; sub
    // needs no mark of its own.
    ZELocalization::setLocalizeName(&menu);
    EXPECT_EQ(menu.title(), QStringLiteral("File"));
    EXPECT_EQ(item->text(), QStringLiteral("Open"));
    EXPECT_EQ(sub->title(), QStringLiteral("Recent"));
    EXPECT_EQ(subItem->text(), QStringLiteral("Clear"));
}

TEST(ZELocalizationMarks, FallbackAndFormat)
{
    Texts texts;
    const struct {
        const char *key;
        const char *expected;
    } fallbacks[] = {
        { "marks.title", "Title" },
        { "marks.missing", "fallback" }, // no entry
        { "marks.same", "fallback" }, // the entry is the key itself
    };
    for (const auto &c : fallbacks)
        EXPECT_EQ(qmLocalizedFallback(QString::fromLatin1(c.key), QStringLiteral("fallback")), QString::fromLatin1(c.expected))
            << c.key;
    EXPECT_EQ(qmLocalizedFormat(QStringLiteral("marks.version"), { QStringLiteral("2.4"), QStringLiteral("512") }),
        QStringLiteral("Version 2.4 (512)"));
    // A key without entry is its own format; "%@" takes the arguments in order.
    EXPECT_EQ(qmLocalizedFormat(QStringLiteral("Version %@ (%@)"), { QStringLiteral("2.4"), QStringLiteral("512") }),
        QStringLiteral("Version 2.4 (512)"));
    // An entry may reverse the arguments: %1 is 12 and %2 is 3, so "%2 of %1" gives "3 of 12".
    // Numbers are accepted as well as strings.
    EXPECT_EQ(qmLocalizedFormat(QStringLiteral("marks.count"), { 12, 3 }),
        QStringLiteral("3 of 12"));
}
