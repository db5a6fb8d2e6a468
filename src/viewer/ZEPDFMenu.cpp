#include "viewer/ZEPDFMenu.h"

#include "library/ui/ZEActionRouter.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZEWindow.h"
#include "viewer/ZEPDFView.h"

#include <QMenu>
#include <QMenuBar>
#include <QPointer>

void qmAddPDFMenu(QMenuBar *bar, QWidget *window)
{
    QMenu *menu = qmAddMenuBeforeHelp(bar, qmLocalized(QStringLiteral("&PDF")), QStringLiteral("pdfMenu"));
    const struct {
        const char *key, *action;
        QKeySequence shortcut;
        bool checkable;
    } items[] = {
        { "Single Page", "setPDFDisplayModeSingle", {}, true },
        { "Single Page Continuous", "setPDFDisplayModeSingleContinuous", {}, true },
        { "Two Pages", "setPDFDisplayModeTwoUp", {}, true },
        { "Two Pages Continuous", "setPDFDisplayModeTwoUpContinuous", {}, true },
        { nullptr, nullptr, {}, false },
        { "Zoom to Fit", "togglePDFAutoScales", QKeySequence(Qt::CTRL | Qt::Key_9), true },
        { "Actual Size", "setPDFActualSize", QKeySequence(Qt::CTRL | Qt::Key_0), false },
        { "Zoom In", "zoomIn", QKeySequence::ZoomIn, false },
        { "Zoom Out", "zoomOut", QKeySequence::ZoomOut, false },
        { nullptr, nullptr, {}, false },
        { "Next Page", "goToNextPage", QKeySequence(Qt::CTRL | Qt::Key_PageDown), false },
        { "Previous Page", "goToPreviousPage", QKeySequence(Qt::CTRL | Qt::Key_PageUp), false },
        { "First Page", "goToFirstPage", {}, false },
        { "Last Page", "goToLastPage", {}, false },
        { nullptr, nullptr, {}, false },
        { "Show PDF Controls", "togglePDFControlsHUD", {}, true },
    };
    QList<QAction *> actions;
    for (const auto &item : items) {
        if (!item.key) {
            menu->addSeparator();
            continue;
        }
        QAction *a = ZEActionRouter::addBoundAction(
            menu, QString::fromLatin1(item.key), QByteArray(item.action), window, item.shortcut);
        a->setCheckable(item.checkable);
        actions << a;
    }
    QPointer<QWidget> guard(window);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [guard, actions] {
        if (!guard)
            return;
        ZEActionRouter::updateActions(guard);
        auto *view
            = qobject_cast<ZEPDFView *>(ZEActionRouter::targetForAction("togglePDFControlsHUD", guard));
        for (QAction *a : actions) {
            const QByteArray action = ZEActionRouter::boundAction(a);
            bool on = false;
            if (view && action.startsWith("setPDFDisplayMode")) {
                static const QByteArrayList modes
                    = { "setPDFDisplayModeSingle", "setPDFDisplayModeSingleContinuous",
                          "setPDFDisplayModeTwoUp", "setPDFDisplayModeTwoUpContinuous" };
                on = modes.indexOf(action) == view->displayMode();
            } else if (view && action == "togglePDFAutoScales") {
                on = view->autoScales();
            } else if (action == "togglePDFControlsHUD") {
                on = view && ZEPDFView::pdfControlsHUDEnabled(view->defaults());
            }
            a->setChecked(on);
        }
    });
    // Shortcuts keep working once the menu is closed: each command checks again when it is sent.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [actions] {
        for (QAction *a : actions)
            a->setEnabled(true);
    });
}
