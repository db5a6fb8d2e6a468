/*
 * Each request builds its own QMessageBox on the stack, runs it with exec() and turns the clicked
 * button into the caller's answer. The instance methods ask presents() first; when it says no,
 * they log the text and return at once, with false or index 0 where an answer is due.
 * qmCommitEditing() is separate from the boxes and works on a window's focus chain.
 * qmInstallAlertPresenter() hands both to foundation, which calls them from then on.
 */
#include "uikit/ZEAlertPresenter.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace
{

QString joined(const QString &message, const QString &informative)
{
    // "Saved" with "2 files" is logged as "Saved - 2 files"; an empty second text leaves no
    // dangling dash.
    return informative.isEmpty() ? message : message + QStringLiteral(" - ") + informative;
}

} // namespace

bool ZEAlertPresenter::canPresent()
{
    // This has to come before the platform test: without a GUI application the platform name is
    // empty, which would pass the comparison below.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void ZEAlertPresenter::showAlert(const QString &message, const QString &informative)
{
    if (!presents()) {
        qmLog().warning(QStringLiteral("#alert %1").arg(joined(message, informative)));
        return;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(foundation::applicationName());
    box.setText(message);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    box.addButton(qmLocalized(QStringLiteral("common.ok")), QMessageBox::AcceptRole);
    box.exec();
}

bool ZEAlertPresenter::confirm(const QString &message, const QString &informative)
{
    if (!presents()) {
        qmLog().warning(QStringLiteral("#alert not confirmed (no screen): %1").arg(joined(message, informative)));
        return false;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(foundation::applicationName());
    box.setIcon(QMessageBox::Question);
    box.setText(message);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    QPushButton *ok = box.addButton(qmLocalized(QStringLiteral("common.ok")), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(qmLocalized(QStringLiteral("common.cancel")), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // Return answers yes and Escape answers no.
    box.setEscapeButton(cancel);
    box.exec();
    // Closing the box by any other way than the first button is no.
    return box.clickedButton() == ok;
}

int ZEAlertPresenter::choose(const QString &message, const QString &informative, const QStringList &buttons)
{
    // An empty list must leave here too, because added.first() below needs at least one button.
    if (!presents() || buttons.isEmpty()) {
        qmLog().warning(QStringLiteral("#alert default chosen (no screen): %1").arg(joined(message, informative)));
        return 0;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(foundation::applicationName());
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    QList<QPushButton *> added;
    // The first title gets the reject role and is both default and escape button, so Return,
    // Escape and closing the box all give 0. With "Keep" and "Delete", only a choice of "Delete"
    // gives 1.
    for (const QString &title : buttons)
        added.append(box.addButton(title, added.isEmpty() ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    box.setDefaultButton(added.first());
    box.setEscapeButton(added.first());
    box.exec();
    // The index follows the order of the titles passed in, not the order on screen, which the
    // platform's style arranges by role.
    return int(added.indexOf(static_cast<QPushButton *>(box.clickedButton())));
}

void ZEAlertPresenter::showError(const QString &message)
{
    if (!presents()) {
        qmLog().error(QStringLiteral("#alert %1").arg(message));
        return;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(foundation::applicationName());
    box.setIcon(QMessageBox::Critical);
    box.setText(message);
    box.addButton(qmLocalized(QStringLiteral("common.ok")), QMessageBox::AcceptRole);
    box.exec();
}

void qmCommitEditing(QWidget *window)
{
    if (!window)
        return;
    // Any widget inside the window will do as argument. focusWidget() then gives the child the
    // window remembers, even while another window is active.
    window = window->window();
    QWidget *focus = window->focusWidget();
    if (!focus || focus == window)
        return;
    if (focus->hasFocus()) {
        // Losing the focus makes line edits end their edit and item editors commit.
        focus->clearFocus();
    } else {
        // An inactive window's editor keeps its focus silently; give it the focus-out it would get.
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(focus, &out);
        focus->clearFocus();
    }
    window->setFocus(Qt::OtherFocusReason);
}

void qmInstallAlertPresenter()
{
    qmSetAlertPresenter(std::make_shared<ZEAlertPresenter>());
    // An object that is not a widget casts to null, which qmCommitEditing() ignores.
    qmSetEndEditingHandler([](QObject *window) { qmCommitEditing(qobject_cast<QWidget *>(window)); });
}
