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

class QSettings;

// Keys the application declares. None of them has a registered initial value: an unset flag reads
// false. Screens that show one of them with another initial value show it without writing it back.
namespace QmDefaultsKey
{
// Termination also removes the application's data folder.
inline const QString TempFolderCleanup = QStringLiteral("TempFolderCleanup");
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
} // namespace QmDefaultsKey

// One settings file. Thread-safe: every operation may be called from any thread. valueChanged is
// emitted on the thread that changed the value (connect with a context object to have it queued).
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

    // An invalid value removes the key. Writes reach the file at once (atomically replaced).
    void setValue(const QString &key, const QVariant &value);
    void setBool(const QString &key, bool value) { setValue(key, value); }
    void setInt(const QString &key, qint64 value) { setValue(key, value); }
    void setDouble(const QString &key, double value) { setValue(key, value); }
    void setString(const QString &key, const QString &value) { setValue(key, value); }
    void remove(const QString &key);
    QStringList allKeys() const;
    // Re-reads changes that other processes made and writes pending ones.
    void sync();

    // Typed readers of the declared keys with their program-side fallbacks.
    QString visionLanguage() const; // "en-US" when unset or empty
    // True only when the key is set AND the process runs in debug mode: a stray setting must not make
    // the web screens load code over plain HTTP.
    bool webappUseLocalhost() const;

Q_SIGNALS:
    // The stored value of `key` changed through this object (invalid value = removed).
    void valueChanged(const QString &key, const QVariant &value);

private:
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};
