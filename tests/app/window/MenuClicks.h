#pragma once

#include "TestSupport.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace programwindow
{

// A menu text as shown (without its mnemonic marks).
inline QString shownText(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Opens a menu of the menu bar with a click and clicks its item, as a user does.
inline void clickMenuItem(QMainWindow *window, const QString &menuText, const QString &itemText)
{
    ASSERT_TRUE(window);
    QMenuBar *bar = window->menuBar();
    QAction *top = nullptr;
    for (QAction *a : bar->actions())
        if (shownText(a->text()) == shownText(menuText))
            top = a;
    ASSERT_TRUE(top && top->menu()) << menuText.toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
    QMenu *menu = top->menu();
    ASSERT_TRUE(testsupport::waitUntil([&] { return menu->isVisible(); }));
    QAction *item = nullptr;
    for (QAction *a : menu->actions())
        if (shownText(a->text()) == shownText(itemText))
            item = a;
    ASSERT_TRUE(item && item->isEnabled()) << itemText.toStdString();
    const QPoint at = menu->actionGeometry(item).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, {}, at);
}

} // namespace programwindow
