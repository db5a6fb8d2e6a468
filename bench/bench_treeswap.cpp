// The sidebar's swap of a rebuilt tree, with 5,000 contact nodes:
//   tree-swap   comparing the rebuilt tree with the shown one by node equality (one contact's title
//               differs) and swapping it into the outline (model reset, selection, expansion and
//               scroll carried over), against resetting a QStandardItemModel with the same rows
//               under a tree view and opening the same groups.
#include "BenchSupport.h"

#include "foundation/QmDefaults.h"
#include "library/ZETreeObject.h"
#include "tree/ZETreeModel.h"
#include "tree/ZETreeUpdater.h"
#include "tree/ui/ZETreeController.h"
#include "uikit/ZETableView.h"

#include <QApplication>
#include <QMenu>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

namespace
{
constexpr int kContacts = 5000;

ZETreeObjectPtr node(
    const QString &uid, const QString &title, ZETreeObject::Kind kind = ZETreeObject::Kind::Plain)
{
    auto n = ZETreeObject::make(title, kind);
    n->setUid(uid);
    n->predicate = QmKey("contact") == QVariant(uid);
    return n;
}

// The fixed nodes, then the contact group with its records; `variant` renames one contact.
QList<ZETreeObjectPtr> makeTree(int variant)
{
    QList<ZETreeObjectPtr> roots;
    for (const char *uid : { "all", "filter/inbox", "filter/starred", "filter/recent", "trash", "settings" })
        roots << node(QString::fromLatin1(uid), QString::fromLatin1(uid));
    auto contacts = node(QStringLiteral("contacts"), QStringLiteral("Contacts"), ZETreeObject::Kind::Group);
    contacts->sourceGroup = true;
    for (int i = 0; i < kContacts; ++i) {
        const QString uid = QStringLiteral("contact%1").arg(i, 5, 10, QLatin1Char('0'));
        QString title = QStringLiteral("Contact %1").arg(i);
        if (i == kContacts / 2)
            title += QStringLiteral(" v%1").arg(variant);
        auto c = node(uid, title, ZETreeObject::Kind::Contact);
        c->editableTitle = true;
        contacts->children << c;
    }
    contacts->updateParents();
    roots << contacts;
    return roots;
}

void fillReference(QStandardItemModel &model, QTreeView &view, const QList<ZETreeObjectPtr> &roots)
{
    model.clear();
    for (const ZETreeObjectPtr &root : roots) {
        auto *item = new QStandardItem(root->title());
        item->setData(root->uid(), Qt::UserRole + 1);
        for (const ZETreeObjectPtr &child : root->children) {
            auto *c = new QStandardItem(child->title());
            c->setData(child->uid(), Qt::UserRole + 1);
            item->appendRow(c);
        }
        model.appendRow(item);
    }
    view.expand(model.index(roots.size() - 1, 0));
    view.setCurrentIndex(model.index(0, 0));
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // In processes of its own: ours met its best again in tens of rounds, 0.73 ms in one process
    // and 0.83 ms in another.
    if (!bench::ownProcesses("tree-swap"))
        return 0;
    QTemporaryDir dir;
    QmDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));

    // Trees prepared beforehand, as the factory hands them over from its worker.
    const int rounds = 7;
    QList<QList<ZETreeObjectPtr>> trees;
    for (int i = 0; i <= 2 * (rounds + 1); ++i)
        trees << makeTree(i);

    ZETreeView ourView;
    ourView.resize(240, 600);
    ZETreeController controller(&ourView, &defaults);
    controller.setContent(trees.first());
    QList<ZETreeObjectPtr> shown = trees.first();
    int next = 1;

    QTreeView referenceView;
    referenceView.resize(240, 600);
    QStandardItemModel model;
    referenceView.setModel(&model);
    int swaps = 0;

    bench::compare(
        "tree-swap", 1.0,
        [&] {
            const QList<ZETreeObjectPtr> &fresh = trees.at(next++ % trees.size());
            if (!ZETreeUpdater::contentEqual(shown, fresh)) {
                controller.setContent(fresh);
                shown = fresh;
                ++swaps;
            }
        },
        [&] { fillReference(model, referenceView, trees.at(next % trees.size())); }, rounds);
    std::fprintf(stderr, "tree-swap: %d swaps, %d rows shown\n", swaps, controller.model()->rowCount());
    return swaps > 0 ? 0 : 1;
}
