#pragma once

// Application-wide settings ("user defaults"), as opposed to the per-library settings records.
// Stored in an INI file; a read answers the stored value, else the registered initial value, else
// nothing (a boolean then reads false, a number 0, a text empty).

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>


// Keys the application declares. None of them has a registered initial value: an unset flag reads
// false. Screens that show one of them with another initial value show it without writing it back.
namespace QmDefaultsKey
{
// Termination also removes the application's data folder.
inline const QString TempFolderCleanup = QStringLiteral("TempFolderCleanup");
// Programs of the session may use the scripting commands (import into and export from the open
// library over the session bus); off unless the user turns it on.
inline const QString AllowScriptingAccess = QStringLiteral("AllowScriptingAccess");
inline const QString SyncIgnoreTimeInterval = QStringLiteral("SyncIgnoreTimeInterval");
// The sync engine ignores file-change events of the library folder.
inline const QString SyncIgnoreFileChanges = QStringLiteral("SyncIgnoreFileChanges");
// Activating a library window starts no sync round.
inline const QString SyncIgnoreWindowActive = QStringLiteral("SyncIgnoreWindowActive");
// Text recognition: language (BCP 47, "en-US" when unset), automatic language, accurate level,
// language correction.
inline const QString VisionLanguage = QStringLiteral("VisionLanguage");
inline const QString VisionGuessLanguage = QStringLiteral("VisionGuessLanguage");
inline const QString VisionBest = QStringLiteral("VisionBest");
inline const QString VisionLangCorrection = QStringLiteral("VisionLangCorrection");
inline const QString LogFilterExcludeStrings = QStringLiteral("LogFilterExcludeStrings");
// Web screens load the web application from http://localhost:8080/index.html (development only;
// honoured only in debug mode, see QmDefaults::webappUseLocalhost()).
inline const QString WebappUseLocalhost = QStringLiteral("WebappUseLocalhost");
// The library opens in the web-application window instead of the classic window.
inline const QString ReplaceClassic = QStringLiteral("ReplaceClassic");
inline const QString StorageFileWrapper = QStringLiteral("StorageFileWrapper");
inline const QString ObservedFoldersEnabled = QStringLiteral("ObservedFoldersEnabled");
inline const QString WebserverEnabled = QStringLiteral("WebserverEnabled");
inline const QString WebserverPort = QStringLiteral("WebserverPort");
// Declared for the settings screens; not read by the program's code.
inline const QString SidebarVisible = QStringLiteral("SidebarVisible");
inline const QString ScreenshotOrderOut = QStringLiteral("ScreenshotOrderOut");
inline const QString SqueezeMode = QStringLiteral("SqueezeMode");
inline const QString SqueezeModeDefinitions = QStringLiteral("SqueezeModeDefinitions");
inline const QString InsertNewPagesOnTop = QStringLiteral("InsertNewPagesOnTop");
inline const QString LimitPageSize = QStringLiteral("LimitPageSize");
inline const QString SaveAsPDFA = QStringLiteral("SaveAsPDFA");
inline const QString SaveAsPDFLinearized = QStringLiteral("SaveAsPDFLinearized");
inline const QString ActionReplace = QStringLiteral("ActionReplace");
inline const QString AppWindowsState = QStringLiteral("AppWindowsState");
inline const QString UseBuildNumber = QStringLiteral("UseBuildNumber");
// The product's web site for help and support links (foundation::siteAddress()).
inline const QString SiteAddress = QStringLiteral("SiteAddress");
// The debug switch (qmDebugMode()).
inline const QString Debug = QStringLiteral("Debug");
// Application settings of the settings window.
inline const QString Beta = QStringLiteral("Beta");
inline const QString AutomaticallyUpdate = QStringLiteral("SUAutomaticallyUpdate");
inline const QString ReminderActive = QStringLiteral("ReminderActive");
inline const QString ReminderEndOf = QStringLiteral("ReminderEndOf");
inline const QString ReminderPeriod = QStringLiteral("ReminderPeriod");
inline const QString LogVerbose = QStringLiteral("LogVerbose");
inline const QString Full = QStringLiteral("full");
// The earlier desktop design of the interface toolkit; nothing on Linux reads it, and its two
// properties share it.
inline const QString ClassicDesign = QStringLiteral("ClassicDesign");
} // namespace QmDefaultsKey

// One settings file. Thread-safe: every operation may be called from any thread. valueChanged is
// emitted on the thread that changed the value (connect with a context object to have it queued).
// Objects of one file in a process share its values; reads come from memory and writes reach the
// file on a worker thread, since writing forces the file to disk and a busy disk held the window
// still for a tenth of a second at every selection the sidebar remembers.
// Values are plain JSON-like QVariants (bool, integers, double, text, lists and maps of them).
class QmDefaults : public QObject
{
    Q_OBJECT
public:
    // The application's settings: <XDG config>/<organisation or application name>/<application name>.ini,
    // made on first use (after the QCoreApplication names are set), never destroyed.
    static QmDefaults &standard();
    // Path of the standard file for the current QCoreApplication names.
    static QString standardFilePath();

    // A settings file of its own (tests, several simulated devices in one process). The folder is made
    // on the first write.
    explicit QmDefaults(const QString &iniFilePath, QObject *parent = nullptr);
    ~QmDefaults() override;

    QString filePath() const;

    // Initial values answered while a key is unset; never written to the file. Later calls add to or
    // replace earlier registrations key by key.
    void registerDefaults(const QVariantMap &values);
    QVariantMap registeredDefaults() const;

    // Stored value, else registered value, else an invalid QVariant.
    QVariant value(const QString &key) const;
    // Whether the file holds the key (registered values do not count).
    bool contains(const QString &key) const;
    bool boolValue(const QString &key) const;
    qint64 intValue(const QString &key) const;
    double doubleValue(const QString &key) const;
    QString stringValue(const QString &key) const;
    QStringList stringListValue(const QString &key) const;

    // An invalid value removes the key. Every object of the file reads the new value at once; the
    // file (atomically replaced) follows within moments, and at the latest at sync() or destruction.
    void setValue(const QString &key, const QVariant &value);
    void setBool(const QString &key, bool value) { setValue(key, value); }
    void setInt(const QString &key, qint64 value) { setValue(key, value); }
    void setDouble(const QString &key, double value) { setValue(key, value); }
    void setString(const QString &key, const QString &value) { setValue(key, value); }
    void remove(const QString &key);
    QStringList allKeys() const;
    // Writes pending changes and waits for them, then re-reads changes that other processes made.
    void sync();

    // Typed readers of the declared keys with their program-side fallbacks.
    QString visionLanguage() const; // "en-US" when unset or empty
    // True only when the key is set AND the process runs in debug mode: a stray setting must not make
    // the web screens load code over plain HTTP.
    bool webappUseLocalhost() const;

    // The settings the settings window binds, each over one key: the stored value, else the
    // registered one, else the fallback given here. Setters store at once (valueChanged follows).
    bool beta() const { return boolOr(QmDefaultsKey::Beta, false); }
    void setBeta(bool v) { setBool(QmDefaultsKey::Beta, v); }
    bool automaticUpdates() const { return boolOr(QmDefaultsKey::AutomaticallyUpdate, false); }
    void setAutomaticUpdates(bool v) { setBool(QmDefaultsKey::AutomaticallyUpdate, v); }
    bool reminderActive() const { return boolOr(QmDefaultsKey::ReminderActive, true); }
    void setReminderActive(bool v) { setBool(QmDefaultsKey::ReminderActive, v); }
    qint64 reminderEndOf() const { return intOr(QmDefaultsKey::ReminderEndOf, 0); } // 0 beginning, 1 end
    void setReminderEndOf(qint64 v) { setInt(QmDefaultsKey::ReminderEndOf, v); }
    qint64 reminderPeriod() const { return intOr(QmDefaultsKey::ReminderPeriod, 0); } // 0 week, 1 month, 2 quarter
    void setReminderPeriod(qint64 v) { setInt(QmDefaultsKey::ReminderPeriod, v); }
    bool logVerbose() const { return boolOr(QmDefaultsKey::LogVerbose, false); }
    void setLogVerbose(bool v) { setBool(QmDefaultsKey::LogVerbose, v); }
    bool belvoraSyncIgnoreTimeInterval() const { return boolOr(QmDefaultsKey::SyncIgnoreTimeInterval, false); }
    void setBelvoraSyncIgnoreTimeInterval(bool v) { setBool(QmDefaultsKey::SyncIgnoreTimeInterval, v); }
    bool belvoraSyncIgnoreFileChanges() const { return boolOr(QmDefaultsKey::SyncIgnoreFileChanges, false); }
    void setBelvoraSyncIgnoreFileChanges(bool v) { setBool(QmDefaultsKey::SyncIgnoreFileChanges, v); }
    bool belvoraSyncIgnoreWindowActive() const { return boolOr(QmDefaultsKey::SyncIgnoreWindowActive, false); }
    void setBelvoraSyncIgnoreWindowActive(bool v) { setBool(QmDefaultsKey::SyncIgnoreWindowActive, v); }
    bool full() const { return boolOr(QmDefaultsKey::Full, false); }
    void setFull(bool v) { setBool(QmDefaultsKey::Full, v); }
    // visionLanguage() above ("en-US" fallback).
    void setVisionLanguage(const QString &v) { setString(QmDefaultsKey::VisionLanguage, v); }
    bool visionGuessLanguage() const { return boolOr(QmDefaultsKey::VisionGuessLanguage, true); }
    void setVisionGuessLanguage(bool v) { setBool(QmDefaultsKey::VisionGuessLanguage, v); }
    bool visionBestRecognition() const { return boolOr(QmDefaultsKey::VisionBest, true); }
    void setVisionBestRecognition(bool v) { setBool(QmDefaultsKey::VisionBest, v); }
    bool visionLanguageCorrection() const { return boolOr(QmDefaultsKey::VisionLangCorrection, true); }
    void setVisionLanguageCorrection(bool v) { setBool(QmDefaultsKey::VisionLangCorrection, v); }
    QString logFilterExcludeStrings() const { return stringValue(QmDefaultsKey::LogFilterExcludeStrings); }
    void setLogFilterExcludeStrings(const QString &v) { setString(QmDefaultsKey::LogFilterExcludeStrings, v); }
    // The stored switch as it is (webappUseLocalhost() adds the debug-mode condition).
    bool belvoraWebappUseLocalhost() const { return boolOr(QmDefaultsKey::WebappUseLocalhost, false); }
    void setBelvoraWebappUseLocalhost(bool v) { setBool(QmDefaultsKey::WebappUseLocalhost, v); }
    bool belvoraReplaceClassic() const { return boolOr(QmDefaultsKey::ReplaceClassic, false); }
    void setBelvoraReplaceClassic(bool v) { setBool(QmDefaultsKey::ReplaceClassic, v); }
    bool belvoraReplaceLiquidGlass() const { return boolOr(QmDefaultsKey::ClassicDesign, false); }
    void setBelvoraReplaceLiquidGlass(bool v) { setBool(QmDefaultsKey::ClassicDesign, v); }
    bool disableLiquidGlassFinder() const { return boolOr(QmDefaultsKey::ClassicDesign, false); }
    void setDisableLiquidGlassFinder(bool v) { setBool(QmDefaultsKey::ClassicDesign, v); }
    bool belvoraStorageFileWrapper() const { return boolOr(QmDefaultsKey::StorageFileWrapper, false); }
    void setBelvoraStorageFileWrapper(bool v) { setBool(QmDefaultsKey::StorageFileWrapper, v); }
    bool tempFolderCleanup() const { return boolOr(QmDefaultsKey::TempFolderCleanup, false); }
    void setTempFolderCleanup(bool v) { setBool(QmDefaultsKey::TempFolderCleanup, v); }
    bool allowScriptingAccess() const { return boolOr(QmDefaultsKey::AllowScriptingAccess, false); }
    void setAllowScriptingAccess(bool v) { setBool(QmDefaultsKey::AllowScriptingAccess, v); }
    bool observedFoldersEnabled() const { return boolOr(QmDefaultsKey::ObservedFoldersEnabled, false); }
    void setObservedFoldersEnabled(bool v) { setBool(QmDefaultsKey::ObservedFoldersEnabled, v); }
    bool webserverEnabled() const { return boolOr(QmDefaultsKey::WebserverEnabled, true); }
    void setWebserverEnabled(bool v) { setBool(QmDefaultsKey::WebserverEnabled, v); }
    qint64 webserverPort() const { return intOr(QmDefaultsKey::WebserverPort, 0); }
    void setWebserverPort(qint64 v) { setInt(QmDefaultsKey::WebserverPort, v); }

    // A key's value as a flag or number, the fallback while the key holds none.
    bool boolOr(const QString &key, bool fallback) const;
    qint64 intOr(const QString &key, qint64 fallback) const;

Q_SIGNALS:
    // The stored value of `key` changed through this object (invalid value = removed).
    void valueChanged(const QString &key, const QVariant &value);

public:
    // Writes the application's pending settings (the program ends next).
    static void flushStandard();

    struct Store;

private:
    mutable QMutex m_mutex; // m_registered
    std::shared_ptr<Store> m_store;
    QVariantMap m_registered;
};
