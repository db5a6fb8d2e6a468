#include "library/QmLibraryTexts.h"

#include <QHash>

#include <mutex>

namespace
{
std::mutex localizerLock;
QmLibraryLocalizer &localizer()
{
    static QmLibraryLocalizer fn;
    return fn;
}

const QHash<QString, QString> &englishTexts()
{
    static const QHash<QString, QString> texts = {
        { QStringLiteral("library.error.title"), QStringLiteral("The library could not be opened.") },
        { QStringLiteral("library.error.shouldNotOpen"),
            QStringLiteral("This library should not be opened now. It may be open in another program on this "
                           "computer.") },
        { QStringLiteral("library.error.invalidFormat"),
            QStringLiteral("The folder is not a library of this program.") },
        { QStringLiteral("library.error.newerVersionRequired"),
            QStringLiteral("The library was written by a newer version of the program.") },
        { QStringLiteral("library.error.newerVersionRequired.recovery"),
            QStringLiteral("Install the latest version of the program to open it.") },
        { QStringLiteral("library.error.internalDatabase"),
            QStringLiteral("The local database of the library could not be set up.") },
        { QStringLiteral("library.error.internalDatabase.recovery"),
            QStringLiteral("Close the library and open it again. If the problem remains, rebuild the "
                           "library's database or contact support.") },
        { QStringLiteral("library.error.internalDatabaseNoRepair"),
            QStringLiteral("The local database of the library could not be rebuilt from its transactions.") },
        { QStringLiteral("library.error.workspaceNotCreated"),
            QStringLiteral("The library could not be created.") },
        { QStringLiteral("error.alert.title"), QStringLiteral("An error occurred") },
        { QStringLiteral("error.alert.help"), QStringLiteral("Help") },
        { QStringLiteral("error.alert.contact_support"), QStringLiteral("Contact Support") },
        { QStringLiteral("l.closeButImport"),
            QStringLiteral("The library cannot be closed while documents are being imported. Please wait "
                           "until the import has finished.") },
        { QStringLiteral("overlay.loading"), QStringLiteral("Loading…") },
        { QStringLiteral("overlay.loading.title"), QStringLiteral("Opening Library") },
        { QStringLiteral("overlay.loading.sync"), QStringLiteral("Preparing synchronisation…") },
        { QStringLiteral("overlay.loading.database"), QStringLiteral("Opening the database…") },
        { QStringLiteral("overlay.loading.modules"), QStringLiteral("Starting modules…") },
        { QStringLiteral("overlay.loading.transactions"), QStringLiteral("%1 changes read…") },
        { QStringLiteral("overlay.loading.textIndex"), QStringLiteral("Building the search index…") },
        { QStringLiteral("overlay.loading.moreInfo"), QStringLiteral("Why does this take so long?") },
    };
    return texts;
}
} // namespace

QString qmLibraryText(const QString &key)
{
    QmLibraryLocalizer fn;
    {
        std::lock_guard lock(localizerLock);
        fn = localizer();
    }
    if (fn) {
        const QString text = fn(key);
        if (!text.isNull() && text != key)
            return text;
    }
    return englishTexts().value(key, key);
}

void qmSetLibraryLocalizer(QmLibraryLocalizer fn)
{
    std::lock_guard lock(localizerLock);
    localizer() = std::move(fn);
}
