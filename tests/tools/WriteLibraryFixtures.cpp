// Rewrites the fixture libraries (tests/fixtures/library-plain and library-encrypted) with the
// current writers; run through scripts/write-fixtures.
#include "LibraryFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name plus one folder makes two arguments. A wrong count ends with 2, while an
    // exception during writing ends with 1, so a calling script can tell the two apart.
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: %s <tests/fixtures folder>\n", argv[0]);
        return 2;
    }
    const QString root = args.at(1);
    try {
        for (const QString name : { "library-plain", "library-encrypted" }) {
            const QString folder = QDir(root).filePath(name);
            // README.md and .gitattributes of the folder are ours and stay.
            for (const QString entry : { "assets", "transactions" })
                QDir(folder + QLatin1Char('/') + entry).removeRecursively();
            // Results of the removals are ignored, so an entry that does not exist yet does not
            // stop the run.
            for (const QString entry : { "info.json", ".info.json", "⚠️ README.txt" })
                QFile::remove(folder + QLatin1Char('/') + entry);
            // The password goes in for library-encrypted alone; std::nullopt makes the other
            // fixture a plain one. An exception here skips the remaining names, so a failure on
            // library-plain leaves library-encrypted untouched.
            libraryfixture::write(folder,
                name == QLatin1String("library-encrypted") ? std::optional(libraryfixture::kPassword)
                                                           : std::nullopt);
            std::printf("wrote %s\n", qPrintable(folder));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "write-fixtures: %s\n", e.what());
        return 1;
    }
    return 0;
}
