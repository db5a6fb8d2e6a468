#pragma once

#include "assets/create/StateCreate.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

struct QmLibraryWriteResult;

// Version-1 libraries: the question, the create dialog in migration mode, the run on a worker
// with a progress window, and the opening of the result. The migration itself is
// qmMigrateLibraryToNG (assets/create): the old package is only read, and the new library
// appears at its place whole or not at all.

// A progress window of a long run, made by the user interface (GUI thread). The run reports
// through it on the GUI thread and closes it at its end.
class QmProgressSheet
{
public:
    virtual ~QmProgressSheet() = default;
    virtual void setProgress(qint64 done, qint64 total) = 0;
    // The user asked to stop (the run ends at its next file or record).
    virtual bool cancelRequested() const = 0;
    virtual void finish() = 0;
};
// Makes a progress window with a title text; null shows nothing. Installed by the user interface.
using QmProgressPresenter = std::function<std::shared_ptr<QmProgressSheet>(const QString &title)>;
void qmSetProgressPresenter(QmProgressPresenter presenter);
// A progress window from the installed presenter; null without one. GUI thread.
std::shared_ptr<QmProgressSheet> qmPresentProgressSheet(const QString &title);

// The question "Migrate old library?" with the buttons "Migrate and choose new location" and
// "Cancel"; true for the first. Installed by the user interface; without one, qmConfirm asks.
using QmMigrationQuestion = std::function<bool(const QString &message, const QString &informative)>;
void qmSetMigrationQuestion(QmMigrationQuestion question);

// Called by the library's read when a package holds "Database.sqlite": in a later turn of the
// GUI thread's event loop (the refused open has ended by then) asks, and on "Migrate" shows the
// create dialog in migration mode with the old package's name suggested; the dialog refuses the
// old package itself, places inside it and folders holding it. GUI thread.
void qmMigrationBelvora1(const QUrl &packageUrl);

// The dialog's completion: the migration from oldPackage to path, with the password only when
// encryption is on, on a worker thread with a progress window. Afterwards, on the GUI thread:
// success opens the new library (through openBelvoraLibrary); a failure is logged and shown and
// opens nothing; a stop by the user or at quitting leaves nothing at the place. `done`, when
// given, is called with the result on the GUI thread. GUI thread.
void qmStartLibraryMigration(const QString &oldPackage, const QString &path, const StateCreate &state,
                             std::function<void(const QmLibraryWriteResult &)> done = {});
