#pragma once

// Shows a support form in a window of its own and builds what describes the installation: the
// system information and the attachments a form starts with (log files, preferences).
//
// Thread: present() and close() on the GUI thread; the builders on any thread.

#include "SupportFormTypes.h"

#include "SupportFormView.h"

#include <QPointer>



class QmDefaults;


namespace QmSupportKey
{
// Deployment setting: the support-ticket service's inbound address (empty: the form cannot send).
inline const QString SupportEndpoint = QStringLiteral("SupportEndpoint");
// The user's e-mail address and name, remembered between uses of the form.
inline const QString SupportFormEmail = QStringLiteral("SupportFormEmail");
inline const QString SupportFormName = QStringLiteral("SupportFormName");
inline const QString Beta = QStringLiteral("Beta");
} // namespace QmSupportKey

class SupportFormPresenter
{
public:
    // The endpoint setting as an absolute http(s) address; empty otherwise.
    static QUrl defaultEndpoint(const QmDefaults &defaults);
    // "App Version", "OS Version", "OS Language", "OS Region", "Hardware", "Hardware Memory",
    // "App User UID", "Desktop", and "App First Launch" / "App Beta" ("YES") when set.
    // userID: the anonymous user id (VelManager's).
    static QMap<QString, QString> systemInfo(QmDefaults &defaults, const QString &userID);
    // The DMI vendor and product name ("LENOVO 20XW0055GE"); empty when unreadable.
    static QString hardwareModel(const QString &dmiFolder = QStringLiteral("/sys/class/dmi/id"));
    // Whole gibibytes, rounded down: 17179869184 -> "16 GB".
    static QString memoryText(qint64 bytes);
    static qint64 physicalMemoryBytes();
    // The short version contains "b", or the setting "Beta" is on.
    static bool isBeta(const QmDefaults &defaults, const QString &shortVersion);
    // The current and the previous log file (those that can be read), as text/plain.
    static QList<SupportAttachment> logAttachments(const QString &currentLog, const QString &previousLog);
    // Our own settings as "Preferences.plist" (XML); none when they cannot be written.
    static std::optional<SupportAttachment> preferencesAttachment(const QmDefaults &defaults);
    // Logs (and then extra) when includeLogs or beta; then the preferences when includePreferences
    // or beta.
    static QList<SupportAttachment> preAttachments(bool includeLogs, bool includePreferences,
        const QList<SupportAttachment> &extra, bool beta, const QList<SupportAttachment> &logs,
        const std::optional<SupportAttachment> &preferences);

    // A new form in a new window (520 x 560, at least 440 x 400); the presenter keeps the newest.
    void present(const SupportFormConfig &config);
    void close();
    SupportFormView *window() const { return m_window; }

private:
    QPointer<SupportFormView> m_window;
};
