#include "list/ZEListOpen.h"

#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(ListOpen, OnlyPlainDocumentFilesAreOpenedTheRestIsRevealed)
{
    testsupport::TempFolder folder;
    auto make = [&](const QString &name, bool executable = false) {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nExec=sh -c 'echo owned'\n");
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        return path;
    };
    const struct
    {
        QString path;
        bool original;
        QmOpenDecision decision;
    } cases[] = {
        { make(QStringLiteral("invoice.pdf")), false, QmOpenDecision::Open },
        { make(QStringLiteral("scan.JPG")), true, QmOpenDecision::Open },
        { make(QStringLiteral("e-invoice.xml")), true, QmOpenDecision::Open },
        { make(QStringLiteral("launcher.desktop")), true, QmOpenDecision::Reveal },
        { make(QStringLiteral("launcher.Desktop")), false, QmOpenDecision::Reveal },
        { make(QStringLiteral("run.sh")), true, QmOpenDecision::Reveal },
        { make(QStringLiteral("data.bin")), true, QmOpenDecision::Reveal },
        { make(QStringLiteral("marked.pdf"), true), false, QmOpenDecision::Reveal },
        { make(QStringLiteral("notes.txt")), false, QmOpenDecision::Reveal }, // a PDF copy must be a PDF
        { folder.filePath(QStringLiteral("missing.pdf")), false, QmOpenDecision::Nothing },
        { folder.path(), false, QmOpenDecision::Reveal },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.decision, qmOpenDecision(c.path, c.original)) << c.path.toStdString();
}

} // namespace
