// `belvora script ...` against the running program: refused until the user allows scripting in
// the settings, then an export answers the library's documents, and a failing command ends with
// its reason on standard error and a non-zero exit.

#include "Journey.h"
#include "JourneyScreens.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>

using namespace journey;

namespace
{
struct ScriptRun {
    int code = -1;
    QByteArray out, err;
};

ScriptRun script(const QStringList &arguments)
{
    ScriptRun run;
    run.code = startProgramAgain(QStringList { QStringLiteral("script") } + arguments, &run.out, &run.err);
    return run;
}

QCheckBox *scriptingSwitch()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto *box = top->findChild<QCheckBox *>(QStringLiteral("AllowScriptingAccess")); box && box->isVisible())
                return box;
    return nullptr;
}
} // namespace

TEST(Journey, Scripting)
{
    QMainWindow *window = nullptr;
    QMap<QString, QVariantMap> records;
    step(QStringLiteral("the sample library is ready"), [&] {
        window = sampleLibraryReady(&records);
        ASSERT_TRUE(window);
    });
    step(QStringLiteral("scripting is off: the export is refused"), [&] {
        const ScriptRun run = script({ QStringLiteral("export") });
        EXPECT_EQ(run.code, 1) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains("Scripting access is off")) << run.err.toStdString();
        EXPECT_TRUE(run.out.trimmed().isEmpty()) << run.out.toStdString();
    });
    step(QStringLiteral("Settings: allow scripting access"), [&] {
        pressKeys(window, QKeySequence(Qt::CTRL | Qt::Key_Comma));
        ASSERT_TRUE(waitUntil([] { return scriptingSwitch() != nullptr; })) << "no scripting switch in the settings";
        QCheckBox *box = scriptingSwitch();
        EXPECT_EQ(box->text(), shown(QStringLiteral("g.scripting")));
        EXPECT_FALSE(box->isChecked());
        click(box);
        EXPECT_TRUE(box->isChecked());
        box->window()->close();
    });
    step(QStringLiteral("the export answers the library's documents"), [&] {
        const ScriptRun run = script({ QStringLiteral("export") });
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        const QByteArray read = runReader(python3(),
            { QStringLiteral("-c"),
                QStringLiteral("import json,sys\nd=json.load(sys.stdin)\nprint(d['type'], len(d['items']))") },
            run.out);
        EXPECT_EQ(read.trimmed(), QByteArray("documents ") + QByteArray::number(liveDocuments(records).size()));
    });
    step(QStringLiteral("a failing command says why and exits non-zero"), [&] {
        const ScriptRun missing = script({ QStringLiteral("import"), home() + QStringLiteral("/no-such-receipt.pdf"),
            QStringLiteral("--type"), QStringLiteral("path") });
        EXPECT_EQ(missing.code, 1);
        EXPECT_TRUE(missing.err.contains("File does not exist at path")) << missing.err.toStdString();
        const ScriptRun unknown = script({ QStringLiteral("export"), QStringLiteral("NoSuchEntity") });
        EXPECT_EQ(unknown.code, 1);
        EXPECT_TRUE(unknown.err.contains("Export error: Unknown entity NoSuchEntity")) << unknown.err.toStdString();
    });
}
