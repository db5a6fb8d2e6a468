// The share tool as a user meets its window: the tool's own run (qmShareMain) with a driver that
// writes what the window shows as one JSON line to standard output and then clicks Post, as the
// user does. A journey starts it (runShareWindow) in its own session, so the tool hands its
// package to the program under test.

#include "share/ShareDialog.h"
#include "share/ShareMain.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    return qmShareMain(argc, argv, [](ShareDialog &dialog) {
        QTest::qWaitForWindowExposed(&dialog);
        QJsonObject shown;
        shown.insert(QStringLiteral("title"), dialog.windowTitle());
        QJsonArray labels, buttons;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            labels.append(label->text());
        shown.insert(QStringLiteral("labels"), labels);
        if (const auto *note = dialog.findChild<QPlainTextEdit *>())
            shown.insert(QStringLiteral("note"), note->placeholderText());
        QAbstractButton *post = nullptr;
        if (auto *box = dialog.findChild<QDialogButtonBox *>())
            for (QAbstractButton *button : box->buttons()) {
                buttons.append(button->text());
                if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    post = button;
            }
        shown.insert(QStringLiteral("buttons"), buttons);
        std::printf("%s\n", QJsonDocument(shown).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (post)
            QTest::mouseClick(post, Qt::LeftButton);
        else
            dialog.reject();
    });
}
