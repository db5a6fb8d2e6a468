#pragma once

// The application's help and support side: the light/dark monitor, and the Help menu entries of
// every library window for the support form, the log files, the update check and the About window.
//
// Thread: GUI thread, after qmInstallUikit().

#include "SupportFormTypes.h"

#include <QStringList>

#include <functional>

class QmDefaults;
class ZEAppDelegate;
struct ZESupportRequest;

// What the menu entries run; an unset entry is left out of the menu.
struct QmSupportMenuActions {
    std::function<void()> showSupportForm;
    std::function<void()> checkForUpdates;
    std::function<void()> checkForBetaUpdates;
};

// Starts watching for switches between light and dark (QmAppearanceMonitor, so
// qm_interfaceThemeDidChange is posted from the start) and installs the Help menu entries.
void qmInstallSupportActions(const QmSupportMenuActions &actions = {});
// Shows the current log file in the file manager (FileManager1.ShowItems), else opens its folder.
void qmShowLogFiles();

// Connects the delegate's "support" URL command and the crash alert's "send with comment" to the
// support form. Call once the delegate exists.
void qmConnectSupportActions(ZEAppDelegate &delegate);

// A check for updates from the menu (after qmConnectSupportActions): the answer is shown.
void qmCheckForUpdates(bool beta);

// ---- Opening the support form ------------------------------------------------------------------
enum class QmSupportVariant {
    general, // the menu: logs and preferences only in a beta
    afterCrash, // after an error report: a hint, category "crash", logs always
    withLogs, // the log settings' button: logs and preferences always
};
// Opens a form of the variant (what the caller may preset comes from request, when given).
void qmShowSupportForm(QmSupportVariant variant, const ZESupportRequest *request = nullptr);
// Files of documents the document list offers for the next form (taken by the next opening).
void qmSetPendingSupportDocuments(const QStringList &paths);

// The form's configuration for a variant; `beta` as SupportFormPresenter::isBeta decides.
SupportFormConfig qmSupportFormConfig(QmSupportVariant variant, QmDefaults &defaults, bool beta);
// The support information: the system information, the user's crash reports page (with a project
// address), the analytics page filtered to the user id (with a dashboard address), and "Library"
// (the open library's facts) when one is open.
QMap<QString, QString> qmSupportInfo(QmDefaults &defaults);
// One attachment per readable file, in order (documents' copies).
QList<SupportAttachment> qmSupportAttachments(const QStringList &paths);
// The share tool's log files.
QList<SupportAttachment> qmExtensionLogAttachments();
// A ZIP ("library.zip", application/zip) of a library package's "transactions" folder and
// "info.json", every entry named from the package's folder name on, hidden files left out; none
// (logged) on failure. Any thread.
std::optional<SupportAttachment> qmLibraryArchiveAttachment(const QString &packagePath);
