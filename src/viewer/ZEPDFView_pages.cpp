// Page editing of the page view: the page menu, the page commands and the storage of each edit.
#include "viewer/ZEPDFView.h"

#include "assets/DocumentAssets.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/DocumentSchema.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "uikit/ZELocalization.h"
#include "viewer/ZEPDFController.h"
#include "viewer/ZEPDFDetailViewController.h"
#include "viewer/ZEPDFPageStore.h"

#include <QFile>
#include <QFileDialog>
#include <QScrollBar>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>

namespace {

std::function<void(const QString &, const QByteArray &)> &commitObserver()
{
    static std::function<void(const QString &, const QByteArray &)> observer;
    return observer;
}

SmartPDFDocumentManagerGeneric *managerOf(const ZEPDFView *view)
{
    ZEPDFDetailViewController *d = view->viewController();
    return d ? d->pdfController()->documentManager() : nullptr;
}

} // namespace

QMenu *ZEPDFView::pageMenu(bool withSymbols)
{
    const int count = m_document ? m_document->pageCount() : 0;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pageMenu"));
    QAction *title = new QmContextMenuItem(menu);
    // "Page %d of %d": the first number is the page, the second the count.
    QString text = qmLocalized(QStringLiteral("Page %d of %d"));
    const qsizetype first = text.indexOf(QStringLiteral("%d"));
    if (first >= 0)
        text.replace(first, 2, QString::number(m_currentPageIndex + 1));
    const qsizetype second = text.indexOf(QStringLiteral("%d"));
    if (second >= 0)
        text.replace(second, 2, QString::number(count));
    title->setText(text);
    title->setEnabled(false);
    menu->addAction(title);
    menu->addSeparator();
    DocumentSchema *doc = shownDocument();
    const bool editable = doc && !doc->qmIsLocked() && m_document;
    auto add = [&](const QString &key, void (ZEPDFView::*command)(QObject *), const char *icon, bool enabled) {
        auto *a = new QmContextMenuItem(qmLocalized(key), menu);
        a->setObjectName(key);
        if (withSymbols)
            a->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [this, a, command] { (this->*command)(a); });
        menu->addAction(a);
    };
    add(QStringLiteral("Move page up"), &ZEPDFView::doPDFPageMoveUp, "go-up", editable && count > 1);
    add(QStringLiteral("Move page down"), &ZEPDFView::doPDFPageMoveDown, "go-down", editable && count > 1);
    menu->addSeparator();
    add(QStringLiteral("Rotate page to the left"), &ZEPDFView::doPDFPageRotateLeft, "object-rotate-left", editable);
    add(QStringLiteral("Rotate page to the right"), &ZEPDFView::doPDFPageRotateRight, "object-rotate-right", editable);
    add(QStringLiteral("Remove page"), &ZEPDFView::doPDFPageRemove, "edit-delete", editable && count > 1);
    menu->addSeparator();
    add(QStringLiteral("Append PDF document..."), &ZEPDFView::doPDFAppend, "list-add", editable);
    add(QStringLiteral("Remove PDF document"), &ZEPDFView::doPDFRemove, "list-remove", editable);
    return menu;
}

qint64 ZEPDFView::targetPageIndex(QObject *sender)
{
    if (qobject_cast<QmContextMenuItem *>(sender))
        return m_currentPageIndex;
    const int page = pageAt(QPoint(viewport()->width() / 2, viewport()->height() / 2), true);
    m_currentPageIndex = page >= 0 ? page : 0;
    return m_currentPageIndex;
}

void ZEPDFView::doPDFPageMoveUp(QObject *sender)
{
    DocumentSchema *doc = shownDocument();
    SmartPDFDocumentManagerGeneric *manager = managerOf(this);
    if (!doc || doc->qmIsLocked() || !manager || !m_document)
        return;
    const qint64 i = targetPageIndex(sender);
    if (i <= 0 || i >= m_document->pageCount())
        return;
    manager->move({ i }, i - 1);
    documentPagesChanged();
    commitPDFChange(QStringLiteral("moved-page-up"));
}

void ZEPDFView::doPDFPageMoveDown(QObject *sender)
{
    DocumentSchema *doc = shownDocument();
    SmartPDFDocumentManagerGeneric *manager = managerOf(this);
    if (!doc || doc->qmIsLocked() || !manager || !m_document)
        return;
    const qint64 i = targetPageIndex(sender);
    if (i < 0 || i >= m_document->pageCount() - 1)
        return;
    // move() places before the index of the list without the moved pages.
    manager->move({ i }, i + 2);
    documentPagesChanged();
    commitPDFChange(QStringLiteral("moved-page-down"));
}

void ZEPDFView::doPDFPageRotateLeft(QObject *sender)
{
    rotatePage(sender, true);
}

void ZEPDFView::doPDFPageRotateRight(QObject *sender)
{
    rotatePage(sender, false);
}

void ZEPDFView::rotatePage(QObject *sender, bool left)
{
    DocumentSchema *doc = shownDocument();
    SmartPDFDocumentManagerGeneric *manager = managerOf(this);
    if (!doc || doc->qmIsLocked() || !manager || !m_document)
        return;
    const qint64 index = targetPageIndex(sender);
    // The turned page is wider or taller than before: the scroll position alone would show another
    // part of it (often only its margin, a blank view). What was at the centre stays there.
    const QPoint centre(viewport()->width() / 2, viewport()->height() / 2);
    const int anchorPage = pageAt(centre, true);
    const QPointF anchor = anchorPage >= 0 ? toTopLeftPage(anchorPage, centre) : QPointF();
    manager->rotate(index, left);
    documentPagesChanged();
    if (anchorPage >= 0) {
        const QPointF now = convertFromTopLeftPage(anchorPage, QRectF(anchor, QSizeF(0, 0))).topLeft();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + qRound(now.x() - centre.x()));
        verticalScrollBar()->setValue(verticalScrollBar()->value() + qRound(now.y() - centre.y()));
    }
    commitPDFChange(left ? QStringLiteral("rotated-left") : QStringLiteral("rotated-right"));
}

void ZEPDFView::doPDFPageRemove(QObject *sender)
{
    DocumentSchema *doc = shownDocument();
    SmartPDFDocumentManagerGeneric *manager = managerOf(this);
    if (!doc || doc->qmIsLocked() || !manager || !m_document || m_document->pageCount() <= 1)
        return;
    const qint64 i = targetPageIndex(sender);
    if (i < 0 || i >= m_document->pageCount())
        return;
    manager->remove(i);
    documentPagesChanged();
    commitPDFChange(QStringLiteral("removed-page"));
}

void ZEPDFView::doPDFAppend(QObject *)
{
    DocumentSchema *doc = shownDocument();
    if (!doc || doc->qmIsLocked() || !m_document)
        return;
    auto *dialog = new QFileDialog(window(), qmLocalized(QStringLiteral("Append PDF document...")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({ QStringLiteral("PDF / images (*.pdf *.PDF *.png *.jpg *.jpeg *.tif *.tiff *.heic)") });
    QPointer<ZEPDFView> guard(this);
    connect(dialog, &QFileDialog::fileSelected, this, [guard](const QString &path) {
        if (guard && !path.isEmpty())
            guard->appendFile(path);
    });
    dialog->open();
}

void ZEPDFView::appendFile(const QString &path)
{
    DocumentSchema *doc = shownDocument();
    SmartPDFDocumentManagerGeneric *manager = managerOf(this);
    if (!doc || doc->qmIsLocked() || !manager || !m_document)
        return;
    if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf")) {
        if (SmartPDFDocument::Ptr other = SmartPDFDocument::fromURL(path))
            manager->insert(other, -1);
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const SmartImage image = SmartImage::fromData(file.readAll());
            if (image.hasBitmap())
                manager->insert(image, SmartPDFPageMeta());
        }
    }
    // Also when nothing could be read: the unchanged PDF is stored again.
    documentPagesChanged();
    commitPDFChange(QStringLiteral("added-page"));
}

void ZEPDFView::doPDFRemove(QObject *)
{
    DocumentSchema *doc = shownDocument();
    if (!doc || doc->qmIsLocked())
        return;
    setQmAsset(*doc, std::nullopt);
    setQmAssetOriginal(*doc, std::nullopt);
}

void ZEPDFView::setCommitObserver(std::function<void(const QString &, const QByteArray &)> observer)
{
    commitObserver() = std::move(observer);
}

void ZEPDFView::commitPDFChange(const QString &label)
{
    DocumentSchema *doc = shownDocument();
    SmartPDFDocumentManagerGeneric *manager = managerOf(this);
    if (!doc || doc->uid().isEmpty() || !manager)
        return;
    const std::optional<QByteArray> bytes = manager->editedDataRepresentation();
    if (!bytes || bytes->isEmpty())
        return;
    if (commitObserver())
        commitObserver()(label, *bytes);
    ZEPDFController *controller = viewController()->pdfController();
    // Hashed once: the pane knows its edit by the checksum, and the store needs no second pass.
    const QString checksum = qmHashString(*bytes);
    controller->noteCommittedBytes(*bytes, checksum);
    auto *library = qobject_cast<ZEBelvoraLibrary *>(viewController()->library());
    ZEImportModule *module = library ? library->importModule() : nullptr;
    if (!module) {
        // The edit stays on screen only: say so, like every other storage failure.
        qmLog().userWarn(QStringLiteral("Failed to update PDF in database: no library import queue for the page edit \"%1\"").arg(label));
        return;
    }
    std::weak_ptr<ZEBelvoraLibrary> weak = library->weak_from_this();
    ZEPDFPageStore::enqueue(module->importQueue(), doc->uid(), *bytes, label,
        [weak, checksum](const QString &uid, const QByteArray &data, const QString &name) {
            if (std::shared_ptr<ZEBelvoraLibrary> lib = weak.lock())
                ZEPDFPageStore::storeInLibrary(lib.get(), uid, data, name, checksum);
        });
}
