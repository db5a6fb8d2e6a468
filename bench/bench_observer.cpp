// The watched folders' observer against find(1) doing the same walk, on trees of real files:
//   observer-forced-check  every visible file of a 100,000-file tree handed to the callback
//                          vs  find DIR -type f -not -path '*/.*'
//   observer-watch-setup   inotify watches on every folder of a 10,000-folder tree
//                          vs  find DIR -type d
// Arguments: names of lines to run (all when none).

#include "BenchSupport.h"

#include "import/DirectoryObserver.h"
#include "platform/files/QmFileWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace
{
bool wanted(const QStringList &names, const char *name)
{
    return (names.isEmpty() || names.contains(QString::fromLatin1(name))) && bench::wanted(name);
}

// What a scanner's folder holds: PDFs of a few KiB, in folders per year and month, with the
// hidden leftovers of sync clients beside them.
bool makeFileTree(const QString &root, int folders, int filesPerFolder)
{
    QByteArray content = "%PDF-1.4\n";
    content.append(QByteArray(4000, 'x'));
    for (int f = 0; f < folders; ++f) {
        const QString dir
            = root + QStringLiteral("/%1/%2").arg(2000 + f / 12).arg(f % 12 + 1, 2, 10, QLatin1Char('0'));
        if (!QDir().mkpath(dir))
            return false;
        for (int i = 0; i < filesPerFolder; ++i) {
            QFile file(dir + QStringLiteral("/scan-%1.pdf").arg(i, 4, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                return false;
        }
        QFile hidden(dir + QStringLiteral("/.sync-state"));
        if (!hidden.open(QIODevice::WriteOnly))
            return false;
    }
    return QDir().mkpath(root + QStringLiteral("/.trash/old"));
}

bool makeFolderTree(const QString &root, int top, int perTop)
{
    for (int a = 0; a < top; ++a)
        for (int b = 0; b < perTop; ++b)
            if (!QDir().mkpath(root + QStringLiteral("/client-%1/case-%2").arg(a).arg(b)))
                return false;
    return true;
}

// A tree made once into BENCH_LIBRARY_CACHE when set (under another name first, so that a cut-off
// run leaves no half tree there), else into `temp`; answers its folder, empty when it cannot be made.
QString cachedTree(const QString &temp, const QString &name, const std::function<bool(const QString &)> &make)
{
    const QString cache = qEnvironmentVariable("BENCH_LIBRARY_CACHE");
    if (cache.isEmpty())
        return make(temp + QLatin1Char('/') + name) ? temp + QLatin1Char('/') + name : QString();
    const QString root = QDir(cache).filePath(name);
    if (QFileInfo::exists(root))
        return root;
    const QString making = root + QStringLiteral(".making");
    QDir(making).removeRecursively();
    if (!QDir().mkpath(making) || !make(making) || !QDir().rename(making, root))
        return {};
    return root;
}

qint64 runFind(const QStringList &arguments)
{
    QProcess find;
    find.start(QStringLiteral("find"), arguments);
    find.waitForFinished(600000);
    return find.readAllStandardOutput().count('\n');
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList names = app.arguments().mid(1);
    QTemporaryDir dir;
    const auto scans = [&] {
        return cachedTree(dir.path(), QStringLiteral("observer-scans-500x200"),
            [](const QString &root) { return makeFileTree(root, 500, 200); });
    };
    const auto cases = [&] {
        return cachedTree(dir.path(), QStringLiteral("observer-cases-100x99"),
            [](const QString &root) { return makeFolderTree(root, 100, 99); });
    };
    // BENCH_PREPARE: only the trees into BENCH_LIBRARY_CACHE, nothing timed.
    if (qEnvironmentVariableIsSet("BENCH_PREPARE"))
        return qEnvironmentVariableIsEmpty("BENCH_LIBRARY_CACHE")
                || (!scans().isEmpty() && !cases().isEmpty())
            ? 0
            : 1;

    if (wanted(names, "observer-forced-check")) {
        const QString root = scans();
        if (root.isEmpty()) {
            std::fprintf(stderr, "cannot write the tree\n");
            return 1;
        }
        DirectoryObserver observer;
        qint64 reported = 0;
        observer.callback = [&](const QStringList &paths) { reported += paths.size(); };
        qint64 found = 0;
        const auto ours = [&] {
            reported = 0;
            observer.forcedCheck(root);
        };
        const auto reference = [&] { found = runFind({ root, "-type", "f", "-not", "-path", "*/.*" }); };
        bench::compare("observer-forced-check", 1.5, ours, reference, 5);
        if (reported != found || found != 100000) {
            std::fprintf(stderr, "observer-forced-check: reported %lld, find %lld\n", qlonglong(reported),
                qlonglong(found));
            return 1;
        }
    }

    if (wanted(names, "observer-watch-setup")) {
        const QString root = cases();
        if (root.isEmpty()) {
            std::fprintf(stderr, "cannot write the tree\n");
            return 1;
        }
        QmFileWatcher::Options options;
        options.reportRootItems = true;
        options.completeFilesOnly = true;
        bool limit = false;
        const auto ours = [&] {
            QmFileWatcher watcher(
                root,
                [&](QmFileWatcher::Event e, const QString &) {
                    limit = limit || e == QmFileWatcher::Event::WatchLimit;
                },
                options);
            if (!watcher.start())
                limit = true;
            watcher.stop();
        };
        qint64 folders = 0;
        const auto reference = [&] { folders = runFind({ root, "-type", "d" }); };
        bench::compare("observer-watch-setup", 3, ours, reference, 5);
        if (limit || folders != 10001) {
            std::fprintf(stderr, "observer-watch-setup: watch limit %d, find %lld folders\n", int(limit),
                qlonglong(folders));
            return 1;
        }
    }
    return 0;
}
