#include "ProgramWindow.h"

#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmTypeIdentifiers.h"
#include "foundation/ZEUndoManager.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>

using namespace programwindow;

namespace
{
class EditCommandsTest : public ProgramWindowTest
{
protected:
    qint64 documents(ZEBelvoraLibrary &library)
    {
        return library.moc()->qmCount(DocumentSchema::kEntity, qmPredicateActive());
    }
    QString storedValue(ZEBelvoraLibrary &library, const QString &column, const QString &uid)
    {
        // Only uids the test made go into the text.
        return queryStore(library, QStringLiteral("SELECT %1 FROM records WHERE uid='%2'").arg(column, uid))
            .value(0);
    }
    QString rowTitle(const QString &uid)
    {
        ZEDocumentArrayController *array = list()->arrayController();
        const int row = array->rowOfUid(uid);
        return row < 0
            ? QString()
            : array->data(array->index(row, ZEDocumentArrayController::TitleColumn), Qt::DisplayRole)
                  .toString();
    }
};
} // namespace

// Ctrl+C in the list copies the selected documents (the program's own clipboard data), not the text
// of one cell.
TEST_F(EditCommandsTest, CtrlCInTheListCopiesTheSelectedDocuments)
{
    QStringList uids;
    const auto library = openWithDocuments(makeLibrary(QStringLiteral("A.belvora-space")),
        { QStringLiteral("Rent March"), QStringLiteral("Rent April") }, &uids);
    ASSERT_TRUE(library);
    for (bool table : { false, true }) {
        SCOPED_TRACE(table ? "table" : "cards");
        list()->setTableForm(table);
        QGuiApplication::clipboard()->clear();
        clickRow(uids[0]);
        clickRow(uids[1], Qt::ControlModifier);
        ASSERT_EQ(list()->selectedDocs().size(), 2);
        QTest::keyClick(listView(), Qt::Key_C, Qt::ControlModifier);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(data);
        EXPECT_TRUE(data->hasFormat(QmMimeType::ownPasteboard))
            << data->formats().join(QLatin1Char(' ')).toStdString();
        const QByteArray own = data->data(QmMimeType::ownPasteboard);
        EXPECT_TRUE(own.contains(uids[0].toUtf8()) && own.contains(uids[1].toUtf8()));
    }
}

// Two documents copied in one library and pasted with Ctrl+V into another: both arrive there.
TEST_F(EditCommandsTest, DocumentsCopiedInOneLibraryArePastedIntoAnother)
{
    const QString second = makeLibrary(QStringLiteral("B.belvora-space"));
    QGuiApplication::clipboard()->clear();
    {
        QStringList uids;
        const auto library = openWithDocuments(makeLibrary(QStringLiteral("A.belvora-space")),
            { QStringLiteral("Rent March"), QStringLiteral("Rent April") }, &uids);
        ASSERT_TRUE(library);
        clickRow(uids[0]);
        clickRow(uids[1], Qt::ControlModifier);
        QTest::keyClick(listView(), Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(QmMimeType::ownPasteboard));
    }
    QStringList existing;
    const auto library = openWithDocuments(second, { QStringLiteral("Phone") }, &existing);
    ASSERT_TRUE(library);
    listView()->setFocus();
    QAction *paste = menuItem(QStringLiteral("editMenu"), "paste");
    ASSERT_TRUE(paste);
    EXPECT_TRUE(paste->shortcuts().contains(QKeySequence(Qt::SHIFT | Qt::Key_Insert)));
    QTest::keyClick(listView(), Qt::Key_V, Qt::ControlModifier);
    const auto titles = [&] {
        QStringList found = queryStore(*library,
            QStringLiteral("SELECT title FROM records WHERE _entity='DocumentSchema' AND deleted_ IS NOT 1"));
        found.sort();
        return found;
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return titles().size() == 3; }, 30000));
    EXPECT_EQ(titles(), (QStringList { "Phone", "Rent April", "Rent March" }));
}

// A PDF copied in the file manager (a file list and GNOME's own type): Ctrl+V or Shift+Insert in
// the list or in the sidebar imports it.
TEST_F(EditCommandsTest, AFileCopiedInTheFileManagerIsPasted)
{
    const QString pdfs[]
        = { dir.filePath(QStringLiteral("invoice.pdf")), dir.filePath(QStringLiteral("e-invoice.pdf")) };
    QFile::copy(testsupport::fixturePath(QStringLiteral("pdf/cropped-invoice.pdf")), pdfs[0]);
    QFile::copy(testsupport::fixturePath(QStringLiteral("einvoice/EN16931_Einfach.pdf")), pdfs[1]);
    QStringList existing;
    const auto library = openWithDocuments(
        makeLibrary(QStringLiteral("A.belvora-space")), { QStringLiteral("Phone") }, &existing);
    ASSERT_TRUE(library);
    const struct {
        const char *name;
        QKeyCombination key;
        bool sidebar;
    } cases[] = { { "Ctrl+V in the list", Qt::CTRL | Qt::Key_V, false },
        { "Shift+Insert in the sidebar", Qt::SHIFT | Qt::Key_Insert, true } };
    qint64 expected = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString &pdf = pdfs[expected - 1]; // two files: the second of one file is a duplicate
        auto *data = new QMimeData;
        data->setUrls({ QUrl::fromLocalFile(pdf) });
        data->setData(
            QStringLiteral("x-special/gnome-copied-files"), "copy\n" + QUrl::fromLocalFile(pdf).toEncoded());
        QGuiApplication::clipboard()->setMimeData(data);
        QWidget *target
            = c.sidebar ? static_cast<QWidget *>(sidebar()->findChild<QAbstractItemView *>()) : listView();
        ASSERT_TRUE(target);
        target->setFocus();
        QTest::keyClick(target, c.key.key(), c.key.keyboardModifiers());
        ++expected;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return documents(*library) == expected
                    && library->importModule()->importQueue().operationCount() == 0;
            },
            90000)) // an import with text recognition on a loaded machine
            << documents(*library);
    }
}

// Ctrl+V in a text field pastes text there and imports nothing; Paste is disabled for what the
// program cannot read.
TEST_F(EditCommandsTest, PasteInATextFieldPastesText)
{
    const auto library = openWindow(makeLibrary(QStringLiteral("A.belvora-space")));
    ASSERT_TRUE(library);
    auto *search = window()->findChild<QLineEdit *>(QStringLiteral("searchField"));
    ASSERT_TRUE(search);
    QGuiApplication::clipboard()->setText(QStringLiteral("Rent"));
    search->setFocus();
    QTest::keyClick(search, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(search->text(), QStringLiteral("Rent"));
    QTest::qWait(200);
    EXPECT_EQ(documents(*library), 0);
}

// The Delete key moves the selected documents to the trash; in the trash it deletes them for good
// after asking (Cancel keeps them). Undo brings a trashed document back, in the list and the store.
TEST_F(EditCommandsTest, TheDeleteKeyTrashesAndUndoBringsBack)
{
    QStringList uids;
    const auto library = openWithDocuments(makeLibrary(QStringLiteral("A.belvora-space")),
        { QStringLiteral("Rent March"), QStringLiteral("Rent April") }, &uids);
    ASSERT_TRUE(library);
    clickRow(uids[0]);
    QTest::keyClick(listView(), Qt::Key_Delete);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return storedValue(*library, QStringLiteral("archived"), uids[0]) == "1"; }));
    EXPECT_EQ(storedValue(*library, QStringLiteral("archived"), uids[1]), QStringLiteral("0"));

    QTest::keyClick(listView(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return storedValue(*library, QStringLiteral("archived"), uids[0]) == "0"; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return list()->arrayController()->rowOfUid(uids[0]) >= 0; }));

    // In the trash the key deletes for good, after asking: Cancel keeps the document.
    clickRow(uids[0]);
    QTest::keyClick(listView(), Qt::Key_Delete);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return storedValue(*library, QStringLiteral("archived"), uids[0]) == "1"; }));
    QmNotificationCenter::defaultCenter().post(
        qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), QStringLiteral("trash") } });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return list()->arrayController()->rowOfUid(uids[0]) >= 0
            && list()->arrayController()->rowOfUid(uids[1]) < 0;
    }));
    for (QMessageBox::ButtonRole answer : { QMessageBox::RejectRole, QMessageBox::AcceptRole }) {
        SCOPED_TRACE(answer == QMessageBox::AcceptRole ? "OK" : "Cancel");
        clickRow(uids[0]);
        bool asked = false;
        whenModalShows([&](QWidget *box) {
            asked = true;
            clickButton(box, answer);
        });
        QTest::keyClick(listView(), Qt::Key_Delete);
        ASSERT_TRUE(testsupport::waitUntil([&] { return asked; }));
        QTest::qWait(100);
        EXPECT_EQ(storedValue(*library, QStringLiteral("IFNULL(deleted_, 0)"), uids[0]),
            answer == QMessageBox::AcceptRole ? QStringLiteral("1") : QStringLiteral("0"));
    }
}

// A title edited in the detail pane and undone with Ctrl+Z while the field still has the focus:
// the list row and the store show the old title at once. Each saved edit is one step: the notes
// edited before the title (without the event loop turning in between) come back only with the
// next Ctrl+Z.
TEST_F(EditCommandsTest, UndoOfATitleEditShowsAtOnceEverywhere)
{
    QStringList uids;
    const auto library = openWithDocuments(
        makeLibrary(QStringLiteral("A.belvora-space")), { QStringLiteral("Hotel") }, &uids);
    ASSERT_TRUE(library);
    clickRow(uids[0]);
    QLineEdit *title = nullptr;
    QPlainTextEdit *notes = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        title = window()->findChild<QLineEdit *>(QStringLiteral("titleField"));
        notes = window()->findChild<QPlainTextEdit *>(QStringLiteral("notesView"));
        return title && title->isVisible() && notes && notes->isVisible();
    }));
    // The notes first, then the title; each edit ends when the focus leaves or Return is pressed.
    QTest::mouseClick(notes->viewport(), Qt::LeftButton);
    notes->setFocus();
    QTest::keyClicks(notes, QStringLiteral("paid cash"));
    QTest::mouseClick(title, Qt::LeftButton);
    title->setFocus();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return storedValue(*library, QStringLiteral("notes"), uids[0]) == "paid cash"; }));
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Hotel Stay"));
    QTest::keyClick(title, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return storedValue(*library, QStringLiteral("title"), uids[0]) == "Hotel Stay"; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowTitle(uids[0]) == "Hotel Stay"; }));

    // The focus is still in the title field.
    QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rowTitle(uids[0]) == "Hotel"; }))
        << rowTitle(uids[0]).toStdString();
    EXPECT_EQ(storedValue(*library, QStringLiteral("title"), uids[0]), QStringLiteral("Hotel"));
    EXPECT_EQ(title->text(), QStringLiteral("Hotel"));
    // One Undo is one step: the notes edit before stays.
    QTest::qWait(200);
    EXPECT_EQ(storedValue(*library, QStringLiteral("notes"), uids[0]), QStringLiteral("paid cash"));
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("paid cash"));

    // The next Ctrl+Z takes the notes back; Ctrl+Shift+Z brings them again.
    QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return storedValue(*library, QStringLiteral("notes"), uids[0]).isEmpty();
    })) << storedValue(*library, QStringLiteral("notes"), uids[0]).toStdString();
    EXPECT_TRUE(notes->toPlainText().isEmpty());
    EXPECT_EQ(storedValue(*library, QStringLiteral("title"), uids[0]), QStringLiteral("Hotel"));
    QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return storedValue(*library, QStringLiteral("notes"), uids[0]) == "paid cash"; }));
    EXPECT_EQ(storedValue(*library, QStringLiteral("title"), uids[0]), QStringLiteral("Hotel"));
}

// New Document (Ctrl+N) is one step of undo: Ctrl+Z takes the new document away again.
TEST_F(EditCommandsTest, NewDocumentCanBeUndone)
{
    QStringList existing;
    const auto library = openWithDocuments(
        makeLibrary(QStringLiteral("A.belvora-space")), { QStringLiteral("Phone") }, &existing);
    ASSERT_TRUE(library);
    listView()->setFocus();
    QTest::keyClick(listView(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil([&] { return documents(*library) == 2; }));
    QTest::qWait(50);
    QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::waitUntil([&] { return documents(*library) == 1; }));
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return queryStore(*library,
                   QStringLiteral("SELECT count(*) FROM records WHERE _entity='DocumentSchema' AND "
                                  "deleted_ IS NOT 1"))
                   .value(0)
            == "1";
    }));
}
