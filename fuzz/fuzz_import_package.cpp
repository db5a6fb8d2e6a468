// An import package's manifest from outside: the input is its Info.json, beside a Files folder with
// one file, a link out and a folder.
#include "FuzzDriver.h"

#include "app/shell/ZEPackageImport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString packageFolder()
{
    static QTemporaryDir dir;
    static const QString package = [] {
        const QString p = dir.filePath(QStringLiteral("x.belvora-package"));
        QDir().mkpath(p + QStringLiteral("/Files/folder"));
        QFile file(p + QStringLiteral("/Files/a.pdf"));
        if (file.open(QIODevice::WriteOnly))
            file.write("%PDF-1.4");
        QFile::link(QStringLiteral("/etc/hostname"), p + QStringLiteral("/Files/out.pdf"));
        return p;
    }();
    return package;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString package = packageFolder();
    {
        QFile info(package + QStringLiteral("/Info.json"));
        if (!info.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        info.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const ZEImportPackagePlan plan = qmReadImportPackage(package);
    for (const auto &item : plan.items)
        if (item.url.isLocalFile() && !item.url.toLocalFile().startsWith(package + QStringLiteral("/Files/")))
            std::abort(); // a file outside the package was let through
    return 0;
}
