/*
 * Sends drag and drop events straight to the viewport of a ZETreeView and checks which action the
 * tree chooses and what the drop writes to the document. The fixture fills a database with a
 * category and a document, builds the tree from it and tells the model which library it belongs
 * to. The test then goes through enter, move and drop in the order a real drag has, with a payload
 * that names the document by its uid.
 */
#include "tree/ui/ZETreeController.h"
#include "tree/ui/ZETreeCellDelegate.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmJSON.h"
#include "foundation/QmTypeIdentifiers.h"
#include "model/CategorySchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "tree/ZETreeFactory.h"
#include "tree/ZETreeModel.h"
#include "uikit/ZETableView.h"

#include "DatabaseFixture.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace
{
// Used both for the model's drop target and for the drag payload, so the dragged items carry the
// id of the library they are dropped on.
const QString kLibrary = QStringLiteral("lib-1");

class TreeViewDropTest : public DatabaseFixture
{
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // The setting and the records have to be in place before generateContent() reads the
        // database, since the test needs a row for "k1".
        SettingsSchema::qmSingleton(moc)->setValue(QStringLiteral("sShowCategory"), true);
        BaseSchema::qmCreateRecord(moc, CategorySchema::kEntity, QStringLiteral("k1"), QStringLiteral("Rent"));
        doc = DocumentSchema::qmNewDocument(moc);
        // A fixed uid replaces the one the new document came with, because drag() refers to the
        // document as "d1".
        doc->setValue(QStringLiteral("uid"), QStringLiteral("d1"));
        ASSERT_TRUE(moc->qmSaveAndHandleError());
        defaults = std::make_unique<QmDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
        view = std::make_unique<ZETreeView>();
        view->resize(240, 600);
        view->show();
        controller = std::make_unique<ZETreeController>(view.get(), defaults.get());
        controller->model()->setDropTarget(moc, kLibrary);
        controller->setContent(ZETreeFactory::generateContent(moc));
        // A row under a collapsed parent has no visual rectangle, so centerOf() needs the whole
        // tree open.
        view->expandAll();
    }
    void TearDown() override
    {
        // The controller was given the view, and its model the database context, so they are
        // released in that order before the database goes.
        controller.reset();
        view.reset();
        DatabaseFixture::TearDown();
    }
    QMimeData *drag()
    {
        auto *data = new QMimeData;
        data->setData(QmMimeType::ownPasteboard3,
            qmJSONString(QVariantMap { { QStringLiteral("id"), kLibrary },
                { QStringLiteral("items"), QVariantList { QVariantMap { { QStringLiteral("id"), QStringLiteral("d1") } } } } }));
        // The events do not own their data, so the fixture does. Each call deletes the previous
        // payload, which means an event must be sent before drag() is called again.
        mime.reset(data);
        return data;
    }
    QPoint centerOf(const char *uid)
    {
        const QModelIndex index = controller->itemForUID(QString::fromLatin1(uid));
        EXPECT_TRUE(index.isValid()) << uid;
        // Scrolling first brings the row into the viewport; the returned point holds only until
        // the view scrolls again.
        view->scrollTo(index);
        return view->visualRect(index).center();
    }

    testsupport::TempFolder folder;
    std::unique_ptr<QmDefaults> defaults;
    std::unique_ptr<ZETreeView> view;
    std::unique_ptr<ZETreeController> controller;
    std::unique_ptr<QMimeData> mime;
    DocumentSchema *doc = nullptr;
};
} // namespace

// A drag from the list offers copy, move and link and proposes copy; a node that takes the
// documents links them, one that takes nothing refuses the drag.
TEST_F(TreeViewDropTest, TheDropRulesChooseTheActionOfADragProposingCopy)
{
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Entering over a node that takes nothing keeps the drag (a later move may reach one that does).
    QDragEnterEvent enter(centerOf("all"), offered, drag(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent overAll(centerOf("all"), offered, drag(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &overAll);
    EXPECT_FALSE(overAll.isAccepted());

    const QPoint rent = centerOf("k1");
    QDragMoveEvent over(rent, offered, drag(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &over);
    EXPECT_TRUE(over.isAccepted());
    EXPECT_EQ(over.dropAction(), Qt::LinkAction);
    EXPECT_EQ(controller->cells()->dropTarget(), controller->itemForUID(QStringLiteral("k1")));

    QDropEvent drop(QPointF(rent), offered, drag(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::LinkAction);
    EXPECT_EQ(doc->value(QStringLiteral("category")).toString(), QStringLiteral("k1"));
    // The drop also has to clear the target row that the move before it had set.
    EXPECT_FALSE(controller->cells()->dropTarget().isValid());
}
