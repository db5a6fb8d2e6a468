/*
 * Saves the library, names it, reads its settings, numbers references, lists currencies and builds
 * a text report about the library on disk. Settings can be read in two ways: as live records
 * fetched through the managed object context on the GUI thread and then kept in members, or as
 * values from a snapshot of the object store. Members shared between threads are copied or set
 * under m_settingsLock or m_storageLock, and the slower work runs after the lock is released. The
 * currency list and the reference number both build on the live settings or the context, so they
 * give reduced results when no context is there. The report walks folders on disk while the caller
 * waits.
 */
#include "library/ZEBelvoraLibrary.h"

#include "assets/QmAssetLibrary.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/ZEToken.h"
#include "library/ZELibraryModules.h"
#include "library/ZELibraryWindowHost.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The offset in the pattern is fixed text, so the conversion to UTC has to come first: 14:00 in a
// zone two hours ahead is written as 12:00:00 +0000.
QString standardDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

// Decimal units as file sizes are usually shown: whole KB, MB with one decimal, GB with two.
QString byteCount(qint64 bytes)
{
    // The C locale keeps the decimal point the same whatever language the user has set.
    const QLocale c = QLocale::c();
    // Examples: 0 gives "Zero KB", 999 gives "999 bytes", 45000 gives "45 KB" and 2340000 gives
    // "2.3 MB".
    if (bytes < 1000)
        return bytes == 0 ? QStringLiteral("Zero KB") : QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000)
        return QStringLiteral("%1 KB").arg(c.toString(double(bytes) / 1e3, 'f', 0));
    if (bytes < 1000LL * 1000 * 1000)
        return QStringLiteral("%1 MB").arg(c.toString(double(bytes) / 1e6, 'f', 1));
    return QStringLiteral("%1 GB").arg(c.toString(double(bytes) / 1e9, 'f', 2));
}
} // namespace

namespace
{
// Sums the regular files below an open folder and closes it. Entries are named relative to their
// folder: a full path per entry makes the kernel walk every component again for each file.
qint64 folderBytesAt(int folderFd)
{
    // From here on the stream owns the descriptor and closedir() closes both. Only when
    // fdopendir() fails does the descriptor still belong to this function, which is why that
    // branch closes it by hand.
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return 0;
    }
    // Borrowed from the stream for the calls relative to this folder; it must not be closed
    // separately.
    const int fd = ::dirfd(dir);
    qint64 total = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // Hidden files and folders ("." and ".." among them) are skipped, links are not followed:
        // what the user sees in the folder.
        if (entry->d_name[0] == '.')
            continue;
        struct stat st;
        unsigned char type = entry->d_type;
        // The type then comes from fstatat(). A regular file is added at once, since its size is
        // already at hand. Whatever is neither file nor folder is marked DT_LNK, which matches no
        // branch below and so adds nothing.
        if (type == DT_UNKNOWN) { // file systems that do not tell the type in the listing
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                total += qint64(st.st_size);
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_DIR) {
            // O_NOFOLLOW makes the open fail if the entry has become a link since it was listed,
            // so the walk cannot leave the tree or run in a circle. The recursive call takes over
            // the descriptor and closes it. One descriptor stays open per nesting level during the
            // walk.
            const int sub = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                total += folderBytesAt(sub);
        } else if (type == DT_REG) {
            // The size is the file's length, not the disk blocks it takes up. The second type
            // check covers an entry replaced between listing and stat; a file that has vanished is
            // left out.
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                total += qint64(st.st_size);
        }
    }
    ::closedir(dir);
    return total;
}
} // namespace

// A folder that cannot be opened counts as 0, the same as an empty one. Unlike the folders below
// it, the starting path may itself be a link, as O_NOFOLLOW is not set here.
qint64 qmFolderByteSize(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : folderBytesAt(fd);
}

// ---- Saving

bool ZEBelvoraLibrary::saveDocument()
{
    // Editing ends before the context is looked at, so that whatever this writes into the context
    // is still part of the save.
    const auto windows = windowControllers();
    if (!windows.empty())
        windows.front()->endEditing();
    // Without a context there is nothing to save, which counts as success.
    QmManagedObjectContext *context = moc();
    if (!context)
        return true;
    if (!context->hasStore()) // changes that can no longer reach the database are a failed save
        return !context->hasChanges();
    // Pending changes are processed first, so that the save starts from an up-to-date change set.
    context->processPendingChanges();
    return context->qmSaveAndHandleError();
}

QString ZEBelvoraLibrary::displayName() const
{
    // cleanPath() drops a trailing slash, with which fileName() would be empty. Only the last
    // suffix is cut: "My.Books.belvora-space" becomes "My.Books". A dot in first place is no
    // suffix, so ".books" stays whole.
    if (m_url.isEmpty())
        return QStringLiteral("Belvora");
    const QString name = QFileInfo(QDir::cleanPath(m_url.toLocalFile())).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// ---- Settings

SettingsSchema *ZEBelvoraLibrary::settingsShare()
{
    // Returns the shared settings record, fetched on first use and then kept in m_shared. Callers
    // must be ready for null: off the GUI thread, without a context, or when the library is
    // closing and no record was kept before.
    if (!qmIsMainThread()) {
        // A worker must never wait for the GUI thread here (the GUI thread may wait for it).
        qmLog().warning(tag() + QStringLiteral(" settingsShare asked off the GUI thread"));
        return nullptr;
    }
    {
        std::lock_guard lock(m_settingsLock);
        // This comes before the closing check, so a record already held is still handed out while
        // the library closes.
        if (m_shared)
            return m_shared;
    }
    QmManagedObjectContext *context = moc();
    if (!context || isClosingOrClosed()) {
        // Getting no record is only worth a warning in the ready state; while opening or closing
        // it is expected.
        if (libraryState() == LibraryState::ready)
            qmLog().warning(tag() + QStringLiteral(" settingsShare nil"));
        return nullptr;
    }
    SettingsSchema *record = SettingsSchema::qmSingleton(context); // outside the lock
    std::lock_guard lock(m_settingsLock);
    m_shared = record;
    return m_shared;
}

// Works like settingsShare(), with the same thread rule and the same null cases, but for the
// LocalSchema record kept in m_local.
LocalSchema *ZEBelvoraLibrary::settingsLocal()
{
    if (!qmIsMainThread()) {
        qmLog().warning(tag() + QStringLiteral(" settingsLocal asked off the GUI thread"));
        return nullptr;
    }
    {
        std::lock_guard lock(m_settingsLock);
        if (m_local)
            return m_local;
    }
    QmManagedObjectContext *context = moc();
    if (!context || isClosingOrClosed()) {
        if (libraryState() == LibraryState::ready)
            qmLog().warning(tag() + QStringLiteral(" settingsLocal nil"));
        return nullptr;
    }
    // Fetched with no lock held, as in settingsShare(); the lock is taken again only to store the
    // pointer.
    LocalSchema *record = LocalSchema::qmSingleton(context);
    std::lock_guard lock(m_settingsLock);
    m_local = record;
    return m_local;
}

// Reads from the store's snapshot instead of the live record, so it needs neither the context nor
// the GUI thread check of settingsShare(). Without a store the result is an invalid QVariant.
QVariant ZEBelvoraLibrary::sharedSetting(const QString &key) const
{
    std::shared_ptr<QmObjectStore> store;
    {
        std::lock_guard lock(m_storageLock);
        // The copied shared_ptr keeps the store alive for the read below, even if m_store is reset
        // meanwhile, and the lock is not held during that read.
        store = m_store;
    }
    return store ? store->snapshot(SettingsSchema::kSharedSettingsUID).value(key) : QVariant();
}

// Same path as sharedSetting(), but the snapshot is the one stored under this device's id.
QVariant ZEBelvoraLibrary::localSetting(const QString &key) const
{
    std::shared_ptr<QmObjectStore> store;
    {
        std::lock_guard lock(m_storageLock);
        store = m_store;
    }
    return store ? store->snapshot(deviceId()).value(key) : QVariant();
}

// Formats the current counter with the stored template and does not advance it, so repeated calls
// use the same number until updateNextReferenceNumber() runs. The result is empty when there is no
// settings record, no stored template or one that cannot be unserialized.
QString ZEBelvoraLibrary::nextReferenceNumber()
{
    SettingsSchema *settings = settingsShare();
    const qint64 counter = settings ? settings->value(QStringLiteral("sReferenceCounter")).toLongLong() : 1;
    const QString stored
        = settings ? settings->value(QStringLiteral("sTemplateReference")).toString() : QString();
    const std::optional<ZETemplate> templ
        = stored.isEmpty() ? std::nullopt : qmBelvoraDataUnserialize(stored);
    if (!templ)
        return QString();
    const QString text
        = ZEToken::stringForObject(ZETokenMapSource({ { QStringLiteral("counter"), counter },
                                       { QStringLiteral("today"), QDateTime::currentDateTime() } }),
            *templ);
    return text.isNull() ? QString() : text;
}

// Moves the counter on by one and saves at once: 41 becomes 42. A counter never set reads as 0 and
// becomes 1. The signal is emitted in every case, also when no settings record was available.
void ZEBelvoraLibrary::updateNextReferenceNumber()
{
    if (SettingsSchema *settings = settingsShare()) {
        const qint64 counter = settings->value(QStringLiteral("sReferenceCounter")).toLongLong();
        settings->setValue(QStringLiteral("sReferenceCounter"), counter + 1);
        if (QmManagedObjectContext *context = moc())
            (void)context->qmSaveAndHandleError();
    }
    Q_EMIT referenceNumberChanged();
}

// ---- Currencies

const QStringList &ZEBelvoraLibrary::currencyCodeTable()
{
    // Built once, on the first call, and then returned by reference. The pieces are joined into
    // one string before the split, so each line but the last must end in a space: without it two
    // codes would fuse into one, and a double space would add an empty entry.
    static const QStringList table
        = QStringLiteral("ADP AED AFA AFN ALK ALL AMD ANG AOA AOK AON AOR ARA ARL ARM ARP ARS ATS AUD AWG "
                         "AZM AZN BAD BAM BAN BBD BDT BEC "
                         "BEF BEL BGL BGM BGN BGO BHD BIF BMD BND BOB BOL BOP BOV BRB BRC BRE BRL BRN BRR "
                         "BRZ BSD BTC BTN BTS BUK BWP BYB "
                         "BYN BYR BZD CAD CDF CHF CHW CLE CLF CLP CNH CNX CNY COP COU CRC CSD CSK CUC CUP "
                         "CVE CYP CZK DASH DDM DEM DJF DKK "
                         "DOGE DOP DZD EAC ECS ECV EEK EGP EMC EQE ERN ESA ESB ESP ETB ETH EUR FCT FIM FJD "
                         "FKP FRF FTC GBP GEK GEL GHC GHS "
                         "GIP GMD GNF GNS GQE GRD GTQ GWE GWP GYD HKD HNL HRD HRK HTG HUF IDR IEP ILP ILR "
                         "ILS INR IQD IRR ISJ ISK ITL JMD "
                         "JOD JPY KES KGS KHR KMF KPW KRH KRO KRW KWD KYD KZT LAK LBP LKR LRD LSL LSM LTC "
                         "LTL LTT LUC LUF LUL LVL LVR LYD "
                         "MAD MAF MCF MDC MDL MGA MGF MKD MKN MLF MMK MNT MOP MRO MRU MTL MTP MUR MVP MVR "
                         "MWK MXN MXP MXV MYR MZE MZM MZN "
                         "NAD NGN NIC NIO NLG NMC NOK NPR NVC NXT NZD OMR PAB PEI PEN PES PGK PHP PKR PLN "
                         "PLZ PPC PTE PYG QAR RHD ROL RON "
                         "RSD RUB RUR RWF SAR SBD SCR SDD SDG SDP SEK SGD SHP SIT SKK SLL SOS SRD SRG SSP "
                         "STD STN STR SUR SVC SYP SZL THB "
                         "TJR TJS TMM TMT TND TOP TPE TRL TRY TTD TWD TZS UAH UAK UGS UGX USD USN USS UYI "
                         "UYP UYU UZS VEB VEF VND VNN VTC "
                         "VUV WST XAF XAG XAU XBA XBB XBC XBD XCD XDR XEU XFO XFU XMR XOF XPD XPF XPM XPT "
                         "XRE XRP XSU XTS XUA XXX YDD YER "
                         "YUD YUM YUN YUR ZAL ZAR ZMK ZMW ZRN ZRZ ZWD ZWL ZWR")
              .split(QLatin1Char(' '));
    return table;
}

// The cached list leaves out the currency that was the default when it was built, and it reflects
// the documents of that moment. It has to be dropped when either changes; the next
// supportedCurrencies() call counts again.
void ZEBelvoraLibrary::invalidateUsedCurrenciesCache()
{
    m_usedCurrencies.reset();
}

// The order is the default currency, the other currencies in use sorted by code, a "---" entry,
// then the whole table. With EUR as default and documents in USD and CHF the list starts EUR, CHF,
// USD, ---, ADP. Codes from the top part appear again in the table.
QVariantList ZEBelvoraLibrary::supportedCurrencies()
{
    const auto entry = [](const QString &code) {
        return QVariant(QVariantMap { { QStringLiteral("name"), code } });
    };
    const QString defaultCurrency = currency();
    QVariantList out { entry(defaultCurrency) };
    // An empty list is also a cached result and is not counted again. Without a context nothing is
    // cached, so a later call tries once more.
    if (!m_usedCurrencies) {
        if (QmManagedObjectContext *context = moc()) {
            QSet<QString> codes;
            // Only confirmed documents that are neither deleted nor archived count. The default
            // currency is excluded because it already heads the list.
            const QmPredicate live = QmKey(QStringLiteral("deleted_")).isNotTrue()
                && QmKey(QStringLiteral("archived")).isNotTrue()
                && QmKey(QStringLiteral("currencyCode")) != defaultCurrency
                && QmKey(QStringLiteral("confirmed")).isTrue();
            // One grouped count, not every such document made (a library in another currency
            // than its own would load nearly all of its records here).
            QString error;
            for (const QmGroupCount &group : context->countsGroupedBy(
                     QmFetchRequest(DocumentSchema::kEntity, live), QStringLiteral("currencyCode"), &error)) {
                const QString code = group.value.toString();
                if (group.count > 0 && !code.isEmpty())
                    codes.insert(code);
            }
            // QSet has no fixed order, so the codes are sorted to keep the list the same from run
            // to run.
            QStringList sorted(codes.begin(), codes.end());
            std::sort(sorted.begin(), sorted.end());
            QVariantList used;
            for (const QString &code : sorted)
                used << entry(code);
            m_usedCurrencies = used;
        }
    }
    if (m_usedCurrencies)
        out += *m_usedCurrencies;
    out << entry(QStringLiteral("---"));
    for (const QString &code : currencyCodeTable())
        out << entry(code);
    return out;
}

// ---- Diagnostic report

QString ZEBelvoraLibrary::libraryInfo() const
{
    // The report is plain text with one "key = value" per line. Lines whose data is not available,
    // such as the creation date or the info file's values, are left out.
    QStringList lines;
    const auto line = [&lines](const QString &key, const QString &value) {
        lines << key + QStringLiteral(" = ") + value;
    };
    line(QStringLiteral("dbEntriesCount"), QString::number(count()));
    std::shared_ptr<ZESourcesModule> sources;
    {
        // Only the pointer is copied under the lock; the module is asked for its paths afterwards.
        std::lock_guard lock(m_storageLock);
        sources = m_sources;
    }
    line(QStringLiteral("observedFoldersCount"),
        QString::number(sources ? sources->sourceFilePaths().size() : 0));
    if (!m_url.isEmpty()) {
        // The cleaned path has no trailing slash, which the suffix test for fsPackage relies on. A
        // URL that is not a local file gives an empty path, reported as "unknown" with a size of
        // "Zero KB".
        const QString path = QDir::cleanPath(m_url.toLocalFile());
        const QFileInfo info(path);
        // Some file systems keep no creation time; the date is then invalid and the line is
        // dropped.
        if (const QDateTime created = info.birthTime(); created.isValid())
            line(QStringLiteral("fsCDate"), standardDate(created));
        // Walks the whole library folder on every call, so the time the report takes grows with
        // the number of files.
        line(QStringLiteral("fsSize"), byteCount(qmFolderByteSize(path)));
        line(QStringLiteral("fsPackage"),
            info.isDir() && path.endsWith(QLatin1String(".belvora-space")) ? QStringLiteral("true")
                                                                           : QStringLiteral("false"));
        line(QStringLiteral("fsPath"), path.isEmpty() ? QStringLiteral("unknown") : path);
    }
    // The info file as the read found it: it does not change while the library is open, and the
    // report must not add file operations to the sync engine's.
    std::optional<SyncInfoFile> info;
    {
        std::lock_guard lock(m_storageLock);
        if (m_storage)
            info = m_info;
    }
    if (info) {
        line(QStringLiteral("infoApiVersion"), QString::number(info->apiVersion));
        line(QStringLiteral("infoCreateDate"),
            standardDate(QDateTime::fromSecsSinceEpoch(info->createDate, Qt::UTC)));
        // "plain" stands both for no encryption entry and for an entry that names no algorithm.
        line(QStringLiteral("infoEnc"),
            info->encryption && info->encryption->algorithm ? *info->encryption->algorithm
                                                            : QStringLiteral("plain"));
    }
    line(QStringLiteral("cacheSize"),
        byteCount(qmFolderByteSize(qmAppSupportFolder() + QStringLiteral("/tmp"))));
    line(QStringLiteral("tempFolderCleanup"),
        defaults().boolValue(QmDefaultsKey::TempFolderCleanup) ? QStringLiteral("true")
                                                               : QStringLiteral("false"));
    QStringList durations;
    // The start time is in seconds with a fraction, hence the factor of 1000: 1.5 becomes 1500 ms.
    // A duration of 2.34 is shown as "(2.3s)".
    for (const auto &[when, seconds] : loadDurations())
        durations << QStringLiteral("%1 (%2s)")
                         .arg(QDateTime::fromMSecsSinceEpoch(qint64(when * 1000), Qt::UTC)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
                         .arg(seconds, 0, 'f', 1);
    if (!durations.isEmpty())
        line(QStringLiteral("loadDurations"), durations.join(QStringLiteral(", ")));
    return lines.join(QLatin1Char('\n'));
}
