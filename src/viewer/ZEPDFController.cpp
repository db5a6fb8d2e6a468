/*
 * Shows the PDF of the represented document and lays buttons over the values a script finds on its
 * first pages. Small assets enter through setAssetData(), large ones through a worker that ends in
 * showLargeDocument(); both replace the manager and ask for a render. Requests are debounced, then
 * render() runs the script per page, renderPage() makes the buttons and placeOverlays() positions
 * them. Store changes and asset notifications read the asset or its loading state again, while
 * edits registered by noteCommittedBytes() are recognised by checksum and not loaded a second
 * time.
 */
#include "viewer/ZEPDFController.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmDates.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmHelpers.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "import/javascript/JavascriptFeaturesAPI.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZEValueTransformer.h"
#include "viewer/PDFControlsOverlay.h"
#include "viewer/ZEPDFButton.h"
#include "viewer/ZEPDFDetailViewController.h"
#include "viewer/ZEPDFView.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {

QMutex g_hookMutex;

ZEPDFController::FoundScript &foundScriptHook()
{
    static ZEPDFController::FoundScript hook;
    return hook;
}

std::function<bool()> &optionProbe()
{
    static std::function<bool()> probe;
    return probe;
}

// `api`: the script of one render, made for its first page.
std::optional<QVariantMap> runFoundScript(
    const QVariantMap &document, const QVariantMap &config, std::optional<JavascriptFeaturesAPI> &api)
{
    // Copied under the lock and called outside it: a long script does not block setFoundScript(),
    // and a hook that calls it does not deadlock.
    ZEPDFController::FoundScript hook;
    {
        QMutexLocker lock(&g_hookMutex);
        hook = foundScriptHook();
    }
    if (hook)
        return hook(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(document)).toJson(QJsonDocument::Compact)),
            config);
    // Made only when no hook answers, then reused for the remaining pages of the same render.
    if (!api)
        api.emplace();
    return api->parseFoundValue(document, config);
}

bool isNumber(const QVariant &v)
{
    // Lists the types explicitly because QVariant would also convert others: a bool true would
    // pass as 1, a text "12" as 12.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

// The number as the script wrote it (its shortest text), into Decimal.
std::optional<Decimal> decimalOfNumber(const QVariant &v)
{
    if (!isNumber(v))
        return std::nullopt;
    QString text;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        // The shortest text that reads back as the same double: 19.99 becomes "19.99" and not the
        // long binary expansion, so the Decimal is what was written.
        text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    } else {
        text = v.toString();
    }
    const Decimal value = Decimal::fromString(text);
    if (value.isNaN())
        return std::nullopt;
    return value.rounded(2);
}

std::optional<qint64> wholeNumber(const QVariant &v)
{
    if (!isNumber(v))
        return std::nullopt;
    const double d = v.toDouble();
    // 3.0 passes as 3, while 3.5, an infinity or anything beyond 100 million gives nothing. The
    // limit also keeps the cast below within range.
    if (!std::isfinite(d) || std::floor(d) != d || std::abs(d) > 1e8)
        return std::nullopt;
    return qint64(d);
}

// Cents, the amounts' integer form.
std::optional<qint64> amountInteger(const QmAmount &a)
{
    if (!a || a->isNaN())
        return std::nullopt;
    bool ok = false;
    // 19.99 becomes 1999. Comparing whole cents makes 20 and 20.00 equal. A result that does not
    // read as a 64-bit integer gives no value instead of a wrong one.
    const qint64 cents = (*a * Decimal::fromString(u"100")).rounded(0).toString().toLongLong(&ok);
    return ok ? std::optional<qint64>(cents) : std::nullopt;
}

// The script's box, when it is a sane rectangle on or near the page.
std::optional<QRectF> boxOf(const QVariant &value, const QSizeF &page)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap box = value.toMap();
    double n[4];
    const char *keys[4] = { "x", "y", "w", "h" };
    for (int i = 0; i < 4; ++i) {
        // A missing key yields an invalid variant, which isNumber() rejects, so all four values
        // must be present.
        const QVariant v = box.value(QLatin1String(keys[i]));
        if (!isNumber(v))
            return std::nullopt;
        n[i] = v.toDouble();
        if (!std::isfinite(n[i]))
            return std::nullopt;
    }
    const QRectF r(n[0], n[1], n[2], n[3]);
    // Negative sizes, or a side longer than twice the page's, are refused.
    if (r.width() < 0 || r.height() < 0 || r.width() > page.width() * 2 || r.height() > page.height() * 2)
        return std::nullopt;
    // Far outside: not even touching the page grown by a tenth on each side.
    const QRectF allowed = QRectF(QPointF(0, 0), page).adjusted(-page.width() / 10, -page.height() / 10,
        page.width() / 10, page.height() / 10);
    // On a page of 600 by 800 the allowed area runs from (-60, -80) to (660, 880): a box starting
    // at x = 650 is kept, one at x = 700 is dropped. QRectF never reports an intersection for a
    // rectangle without width or height, so such a box is grown by 0.01 for the test only and
    // returned unchanged.
    if (!allowed.intersects(r.isEmpty() ? r.adjusted(0, 0, 0.01, 0.01) : r))
        return std::nullopt;
    return r;
}

} // namespace

ZEPDFController::ZEPDFController(QWidget *parent, QObject *library, QmDefaults *defaults)
    : QmViewController(parent, library)
    , m_debounceRender(0.2)
{
    setObjectName(QStringLiteral("pdfController"));
    m_pdfView = new ZEPDFView(this, defaults);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pdfView);
    // For the search string provider below, which is stored in the view and could be asked after
    // this object is gone.
    QPointer<ZEPDFController> guard(this);
    // A new page needs a render because the paged layouts get buttons only for visible pages. A
    // change of geometry merely moves the existing buttons.
    connect(m_pdfView, &ZEPDFView::pageChanged, this, [this] { requestRender(); });
    connect(m_pdfView, &ZEPDFView::geometryChanged, this, [this] { placeOverlays(); });
    connect(m_pdfView, &ZEPDFView::pointerInside, this, [this](bool inside) {
        if (ZEPDFDetailViewController *d = delegate())
            d->isPointerInsideOfPDFView = inside;
        if (!inside)
            pointerLeft();
        // Values without a match are tinted only while the pointer is inside, so entering and
        // leaving both need new buttons.
        requestRender();
    });
    // Guarded pointers for eventFilter(), which can still be called while the view is being
    // destroyed.
    m_pdfViewObject = m_pdfView;
    m_pdfViewport = m_pdfView->viewport();
    m_pdfViewport->installEventFilter(this);
    m_pdfView->setSearchStringProvider([guard]() -> QString {
        if (!guard)
            return {};
        if (ZEPDFDetailViewController *d = guard->delegate())
            return d->searchString();
        return {};
    });
    m_controls = new PDFControlsOverlay(this, m_pdfView);
    m_controls->state().syncFromPDFView();
    m_controls->raise();
}

ZEPDFController::~ZEPDFController()
{
    // Stopped first, so no render starts during the teardown. endLifecycle() is called here
    // because overrides of this class no longer apply once the base destructor runs.
    m_debounceRender.dispose();
    endLifecycle();
}

SmartPDFDocument::Ptr ZEPDFController::pdfDoc() const
{
    // Null while nothing is loaded or the bytes were no PDF; callers have to check.
    return m_manager ? m_manager->pdfDoc() : nullptr;
}

ZEPDFDetailViewController *ZEPDFController::delegate() const
{
    return qobject_cast<ZEPDFDetailViewController *>(m_delegate.data());
}

void ZEPDFController::setDelegate(ZEPDFDetailViewController *delegate)
{
    m_delegate = delegate;
}

DocumentSchema *ZEPDFController::shownDocument() const
{
    const QVariant v = representedObject();
    if (!v.canConvert<QmManagedObject *>())
        return nullptr;
    // An empty variant has already returned null above, and a managed object of another kind gives
    // null here.
    return dynamic_cast<DocumentSchema *>(v.value<QmManagedObject *>());
}

void ZEPDFController::addRepresentedObjectObservers()
{
    DocumentSchema *doc = shownDocument();
    if (!doc)
        return;
    // Remembered so that removeRepresentedObjectObservers() can disconnect without needing the
    // document, which may be gone by then.
    m_moc = doc->context();
    m_boundAsset = qmAsset(*doc).value_or(QString());
    QPointer<ZEPDFController> guard(this);
    if (m_moc) {
        connect(m_moc, &QmManagedObjectContext::objectsDidChange, this, [this](const QmObjectsDidChange &changes) {
            DocumentSchema *doc = shownDocument();
            if (!doc)
                return;
            for (QmManagedObject *gone : changes.deleted)
                if (gone == doc) {
                    // Clearing the represented object ends the binding, so the handler returns at
                    // once and does not touch the deleted document again.
                    setRepresentedObject({});
                    return;
                }
            for (QmManagedObject *changed : changes.updated)
                if (changed == doc && changes.oldValues(doc).contains(QStringLiteral("asset"))) {
                    m_boundAsset = qmAsset(*doc).value_or(QString());
                    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(m_boundAsset);
                    // A page edit of this pane, stored: the pane already shows it (or a later one).
                    if (info && !m_committed.isEmpty() && takeCommitted(info->checksum))
                        continue;
                    readLoadingState();
                    readAsset();
                }
        });
    }
    // Announcements of the asset layer come from any thread: the context object queues them here.
    auto &center = QmNotificationCenter::defaultCenter();
    center.addObserver(qm_assetDidChange, this, [guard](const QmNotification &n) {
        // An unbound pane has an empty m_boundAsset, which would equal the empty text of a
        // notification without a URL; hence the check for empty first.
        if (guard && !guard->m_boundAsset.isEmpty() && n.userInfo.value(QStringLiteral("assetUrl")).toString() == guard->m_boundAsset)
            guard->readAsset();
    });
    center.addObserver(qm_assetLoadingStateDidChange, this, [guard](const QmNotification &n) {
        if (guard && !guard->m_boundAsset.isEmpty() && n.userInfo.value(QStringLiteral("assetUrl")).toString() == guard->m_boundAsset)
            guard->readLoadingState();
    });
    // Read only after the observers are in place, so an announcement made by another thread in
    // between is not lost.
    readAsset();
    readLoadingState();
}

void ZEPDFController::removeRepresentedObjectObservers()
{
    // Undoes addRepresentedObjectObservers(). Only the connections from the context to this object
    // are cut; others of this object stay.
    if (m_moc)
        disconnect(m_moc, nullptr, this, nullptr);
    m_moc = nullptr;
    QmNotificationCenter::defaultCenter().removeObservers(this);
    m_boundAsset.clear();
    // Also raises the ticket, so a worker still reading the old large file finds its result
    // refused.
    setAssetData(std::nullopt);
    setAssetLoadingState(0);
    // setAssetData() returns early when there was no data before, so a waiting render is cancelled
    // here in any case.
    m_debounceRender.cancel();
    removeLoadingPanel();
    m_controls->state().hideNow();
}

namespace
{
// On a worker: a plain library's file through its map (checked against its checksum in pieces),
// an encrypted one's opened from disk to disk into a private plain copy, which is mapped.
SmartPDFDocument::Ptr readLargePdf(QmAssetLibrary &library, const QString &url, const AssetInfo &info)
{
    const auto store = library.storage();
    const std::optional<QString> path = library.assetFilePath(info);
    if (store && store->encryptionKey().isEmpty() && path) {
        // Mapping does not verify the content, so the checksum is compared first; a mismatch is
        // logged and yields no document.
        if (!assetChecksumMatchesFile(*path, info.checksum)) {
            qmLog().userWarn(QStringLiteral("Checksum mismatch for asset: ") + url);
            return nullptr;
        }
        return SmartPDFDocument::fromMappedFile(*path);
    }
    if (store && path) {
        const std::optional<QUrl> copy = library.qmAssetLocalFileUrl(url);
        return copy ? SmartPDFDocument::fromMappedFile(copy->toLocalFile()) : nullptr;
    }
    // Reached without a storage or a file path: the bytes are then loaded into memory as a whole.
    const std::optional<QByteArray> data = qmAssetToData(url, true, &library);
    return data ? SmartPDFDocument::fromData(*data) : nullptr;
}
} // namespace

void ZEPDFController::readAsset()
{
    DocumentSchema *doc = shownDocument();
    // True means the large path has taken over, even if nothing is shown yet. False covers small
    // files, a missing or unreadable URL and a library without storage, which go through memory
    // below.
    if (doc && readLargeAsset(*doc))
        return;
    setAssetData(doc ? qmAssetDataLazy(*doc) : std::nullopt);
}

bool ZEPDFController::readLargeAsset(const DocumentSchema &doc)
{
    const QVariant value = doc.value(QStringLiteral("asset"));
    const QString url = value.isNull() ? QString() : value.toString();
    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(url);
    // From this size a file is read off the GUI thread: reading, checking and parsing it held the window.
    if (!info || info->size < QmAssetLibrary::streamedAssetBytes())
        return false;
    const std::shared_ptr<QmAssetLibrary> library = qmAssetLibraryOf(doc);
    if (!library || !library->storage())
        return false;
    // Repeated notifications for the same URL end here and do not start a second worker.
    if (url == m_largeAsset)
        return true; // being read, or shown
    // Has to precede the assignments below, since it clears m_largeAsset and raises the ticket.
    setAssetData(std::nullopt);
    // A cloud placeholder is fetched first; its loading state brings the pane back here.
    if (const std::optional<QString> path = library->assetFilePath(*info);
        path && checkAndStartCloudDownload(*path, url))
        return true;
    // Set only after the cloud check: while a download runs it stays empty, so the next call for
    // this URL is not mistaken for a read in progress.
    m_largeAsset = url;
    // Tells a current result from a stale one. If this read has ticket 5 and setAssetData() raises
    // the counter to 6 meanwhile, the result carrying 5 is dropped.
    const quint64 ticket = ++m_largeTicket;
    m_assetLoadingState = 1;
    updateLoadingPanel();
    QPointer<ZEPDFController> self(this);
    const AssetInfo asset = *info;
    // The shared pointer keeps the library alive while the worker reads. The result is posted to
    // the application object, as this controller may be deleted by then; the guarded pointer is
    // examined only on the GUI thread.
    QThreadPool::globalInstance()->start([self, ticket, url, asset, library] {
        const SmartPDFDocument::Ptr pdf = readLargePdf(*library, url, asset);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ticket, pdf, size = asset.size] {
                if (self && self->m_largeTicket == ticket)
                    self->showLargeDocument(pdf, size);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void ZEPDFController::showLargeDocument(const SmartPDFDocument::Ptr &pdf, qint64 size)
{
    DocumentSchema *doc = shownDocument();
    // readLargeAsset() set the state to 1 by hand, so the real state is fetched again to end the
    // loading panel.
    m_assetLoadingState = doc ? qint64(qmAssetLoadingState(*doc)) : 0;
    updateLoadingPanel();
    auto manager = std::make_unique<SmartPDFDocumentManagerGeneric>();
    // Bytes that are no PDF leave the pane empty.
    if (!manager->load(pdf, size))
        manager.reset();
    // The old buttons refer to pages of the previous document and go before it is replaced.
    removeAllOverlays();
    m_manager = std::move(manager);
    // The bytes are not held here; an empty value still says a file is shown.
    m_assetData = QByteArray();
    // With no manager pdfDoc() is null, which empties the view.
    m_pdfView->setDocument(pdfDoc());
    requestRender();
    Q_EMIT documentDisplayed();
}

void ZEPDFController::readLoadingState()
{
    DocumentSchema *doc = shownDocument();
    setAssetLoadingState(doc ? qint64(qmAssetLoadingState(*doc)) : 0);
}

void ZEPDFController::noteCommittedBytes(const QByteArray &bytes, const QString &checksum)
{
    // The asset URL carries the same checksum, so the stored edit is known without reading it back.
    m_committed.append(checksum);
    // Keeps the comparison in setAssetData() in step with what the pane already shows.
    m_assetData = bytes;
}

bool ZEPDFController::takeCommitted(const QString &checksum)
{
    const qsizetype at = m_committed.indexOf(checksum);
    if (at < 0)
        return false;
    // Drops the match and everything before it: with A, B and C waiting, the arrival of B leaves
    // only C. Edits older than a stored one need not be waited for.
    m_committed.remove(0, at + 1);
    return true;
}

void ZEPDFController::setAssetData(const std::optional<QByteArray> &data)
{
    // A large file still being read is not shown any more.
    m_largeAsset.clear();
    ++m_largeTicket;
    // Compared before m_assetData is overwritten. Two missing values count as the same, while a
    // missing value and an empty byte array differ.
    const bool same = data.has_value() == m_assetData.has_value() && (!data || *data == *m_assetData);
    // The hash is computed only while edits are waiting, which spares it on ordinary loads.
    if (data && !m_committed.isEmpty() && takeCommitted(qmHashString(*data))) {
        // An edit of this pane arriving from the store: the pane shows it or a later one.
        if (m_committed.isEmpty())
            m_assetData = data;
        // While later edits are still waiting, m_assetData keeps the bytes of the newest one
        // rather than this older state.
        return;
    }
    m_assetData = data;
    // The same content again leaves the view, its document and the buttons untouched.
    if (same)
        return;
    // Different content from elsewhere replaces the pane's own, so edits still waiting no longer
    // matter.
    m_committed.clear();
    if (data) {
        removeLoadingPanel();
        auto manager = std::make_unique<SmartPDFDocumentManagerGeneric>();
        // Bytes that are no PDF leave the pane empty.
        if (!manager->load(*data, true))
            manager.reset();
        removeAllOverlays();
        m_manager = std::move(manager);
        m_pdfView->setDocument(pdfDoc());
        requestRender();
        Q_EMIT documentDisplayed();
    } else {
        // A render already requested would belong to the document that goes now.
        m_debounceRender.cancel();
        removeAllOverlays();
        // The view lets go of the document before the manager that holds it is destroyed.
        m_pdfView->setDocument(nullptr);
        m_manager.reset();
    }
}

void ZEPDFController::setAssetLoadingState(qint64 state)
{
    if (state == m_assetLoadingState)
        return;
    m_assetLoadingState = state;
    updateLoadingPanel();
}

void ZEPDFController::updateLoadingPanel()
{
    // State 1 shows the spinner and state 2 the failure with its retry button; any other state
    // removes the panel.
    if (m_assetLoadingState != 1 && m_assetLoadingState != 2) {
        removeLoadingPanel();
        return;
    }
    if (!m_loadingOverlay) {
        m_loadingOverlay = new QWidget(this);
        m_loadingOverlay->setObjectName(QStringLiteral("assetLoadingOverlay"));
        m_loadingOverlay->setAutoFillBackground(true);
        QPalette pal = m_loadingOverlay->palette();
        QColor bg = pal.color(QPalette::Window);
        bg.setAlphaF(0.9f);
        pal.setColor(QPalette::Window, bg);
        m_loadingOverlay->setPalette(pal);
        auto *column = new QVBoxLayout(m_loadingOverlay);
        column->setSpacing(16);
        column->addStretch();
        auto *spinner = new QProgressBar(m_loadingOverlay);
        spinner->setObjectName(QStringLiteral("spinner"));
        // An empty range turns the bar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(160);
        spinner->setTextVisible(false);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        m_loadingLabel = new QLabel(m_loadingOverlay);
        m_loadingLabel->setObjectName(QStringLiteral("loadingText"));
        QFont f = m_loadingLabel->font();
        f.setBold(true);
        m_loadingLabel->setFont(f);
        column->addWidget(m_loadingLabel, 0, Qt::AlignHCenter);
        auto *retryButton = new QPushButton(qmLocalized(QStringLiteral("asset.retry")), m_loadingOverlay);
        retryButton->setObjectName(QStringLiteral("retryButton"));
        connect(retryButton, &QPushButton::clicked, this, &ZEPDFController::retry);
        column->addWidget(retryButton, 0, Qt::AlignHCenter);
        column->addStretch();
        // The panel is not part of the layout, so it gets its geometry by hand here and in
        // resizeEvent().
        m_loadingOverlay->setGeometry(rect());
        m_loadingOverlay->show();
        m_loadingOverlay->raise();
    }
    const bool failed = m_assetLoadingState == 2;
    // The panel is reused between loading and failure, and its parts are found by the object names
    // given at creation.
    m_loadingOverlay->findChild<QProgressBar *>(QStringLiteral("spinner"))->setVisible(!failed);
    m_loadingOverlay->findChild<QPushButton *>(QStringLiteral("retryButton"))->setVisible(failed);
    m_loadingLabel->setText(qmLocalized(failed ? QStringLiteral("asset.failed") : QStringLiteral("asset.loading")));
}

void ZEPDFController::removeLoadingPanel()
{
    if (!m_loadingOverlay)
        return;
    m_loadingOverlay->hide();
    // A click on the retry button inside this panel can lead here, and an immediate delete would
    // destroy the button while its signal is still being handled. The pointers are cleared at
    // once, so the next state builds a new panel.
    m_loadingOverlay->deleteLater();
    m_loadingOverlay->setParent(nullptr);
    m_loadingOverlay = nullptr;
    m_loadingLabel = nullptr;
}

void ZEPDFController::retry()
{
    DocumentSchema *doc = shownDocument();
    if (!doc)
        return;
    const QString asset = qmAsset(*doc).value_or(QString());
    // Resets the failed state before reading anew. The state is read once to clear the failure
    // panel and again after readAsset(), which may have changed it.
    qmSetAssetLoadingStateForUrl(asset, QmAssetLoadingState::idle);
    readLoadingState();
    readAsset();
    readLoadingState();
}

void ZEPDFController::resizeEvent(QResizeEvent *event)
{
    QmViewController::resizeEvent(event);
    if (m_loadingOverlay)
        m_loadingOverlay->setGeometry(rect());
    m_controls->place();
}

bool ZEPDFController::eventFilter(QObject *watched, QEvent *event)
{
    if (m_pdfViewport && watched == m_pdfViewport.data()) {
        // Once the view's own destructor has run, the object is no longer a ZEPDFView and the cast
        // fails, although its viewport may still receive events. The raw m_pdfView must not be
        // used from then on.
        if (!qobject_cast<ZEPDFView *>(m_pdfViewObject.data())) {
            m_pdfViewport->removeEventFilter(this); // the view is being destroyed
            return false;
        }
        if (event->type() == QEvent::MouseMove)
            pointerMoved();
    }
    // Mouse moves are only observed; they continue to the viewport as usual.
    return QmViewController::eventFilter(watched, event);
}

void ZEPDFController::pointerMoved()
{
    if (!ZEPDFView::pdfControlsHUDEnabled(m_pdfView->defaults()) || !pdfDoc())
        return;
    // Synchronised before the bar appears, so it fades in with the right marks. The timer is
    // restarted separately, since setVisible() does nothing while the bar is already shown.
    m_controls->state().syncFromPDFView();
    m_controls->state().setVisible(true);
    m_controls->state().restartHideTimer();
}

void ZEPDFController::pointerLeft()
{
    m_controls->state().hideNow();
}

void ZEPDFController::updatePDFControlsVisibility()
{
    if (ZEPDFView::pdfControlsHUDEnabled(m_pdfView->defaults())) {
        // Only makes the widget available again; it stays at opacity 0 until the pointer moves
        // over the page.
        m_controls->setHidden(false);
    } else {
        m_controls->state().hideNow();
        m_controls->setHidden(true);
    }
}

void ZEPDFController::requestRender()
{
    QPointer<ZEPDFController> guard(this);
    // Scrolling or pointer changes in quick succession end in one render. The call may fire late,
    // hence the guard.
    m_debounceRender.call([guard] {
        if (guard)
            guard->render();
    });
}

void ZEPDFController::setFoundScript(FoundScript script)
{
    QMutexLocker lock(&g_hookMutex);
    foundScriptHook() = std::move(script);
}

void ZEPDFController::setOptionKeyProbe(std::function<bool()> probe)
{
    optionProbe() = std::move(probe);
}

QList<ZEPDFButton *> ZEPDFController::overlays() const
{
    // The viewport's children are the only register of the buttons; no separate list has to be
    // kept in step.
    return m_pdfView->viewport()->findChildren<ZEPDFButton *>(QString(), Qt::FindDirectChildrenOnly);
}

void ZEPDFController::removeAllOverlays()
{
    const QList<ZEPDFButton *> buttons = overlays();
    for (ZEPDFButton *b : buttons) {
        b->hide();
        // Taken out of the viewport at once so overlays() no longer finds it, but deleted later,
        // because the removal may be caused by this button's own click.
        b->setParent(nullptr);
        b->deleteLater();
    }
    // The pointer may have been inside a button that goes now: no exit event will come for it.
    if (ZEPDFDetailViewController *d = delegate())
        d->overlaysRemoved();
}

void ZEPDFController::render()
{
    DocumentSchema *doc = shownDocument();
    SmartPDFDocument::Ptr pdf = pdfDoc();
    // Leaves the existing buttons in place when the document, the PDF or the document's context is
    // missing.
    if (!doc || !pdf || !doc->context())
        return;
    removeAllOverlays();
    const QVariantMap config
        = JavascriptFeaturesAPI::foundConfig(qobject_cast<ZEBelvoraLibrary *>(library()));
    const bool optionDown = optionProbe() ? optionProbe()() : qmIsOptionKeyDown();
    const int mode = m_pdfView->displayMode();
    const QList<int> visible = m_pdfView->visiblePages();
    // Collects the words used in this run and then replaces m_foundWords, so entries for pages
    // that were not rendered drop out of the cache.
    QList<FoundWords> rendered;
    std::optional<JavascriptFeaturesAPI> api;
    // At most the first three pages, 0 to 2, are searched.
    for (int i = 0; i < std::min(pdf->pageCount(), 3); ++i) {
        SmartPDFPage::Ptr page = pdf->page(i);
        if (!page)
            continue;
        // Layouts 0 and 2 are the paged ones: in layout 0 with page 1 on show, only page 1 goes
        // through the script. The continuous layouts take all three, so scrolling needs no new
        // search to show their values.
        if ((mode == 0 || mode == 2) && !visible.contains(i))
            continue;
        const std::optional<QVariantMap> answer = runFoundScript(foundWords(*page, rendered), config, api);
        renderPage(i, page, answer, *doc, optionDown);
    }
    m_foundWords = rendered;
    placeOverlays();
    Q_EMIT overlaysRendered();
}

QVariantMap ZEPDFController::foundWords(const SmartPDFPage &page, QList<FoundWords> &rendered) const
{
    const std::shared_ptr<QmPdfSource> source = page.source();
    for (const FoundWords &words : m_foundWords)
        if (source && words.index == page.sourceIndex() && words.source.lock() == source) {
            rendered.append(words);
            return words.document;
        }
    SmartFoundDocument found;
    found.pages = QList<SmartFoundPage>{ page.extractFoundWords() };
    QVariantMap document;
    try {
        // If this throws, the document stays empty and is cached like that, so later renders do
        // not repeat the failing conversion.
        document = qmFoundToJson(found).toVariantMap();
    } catch (const std::invalid_argument &e) {
        // As its JSON text would be: an empty document, with nothing found on it.
        qmLog().warning(QStringLiteral("#pdf the words of a page cannot be handed on: %1").arg(QString::fromUtf8(e.what())));
    }
    FoundWords words { source, page.sourceIndex(), document };
    // A page without a source has no identity to compare, so its words are extracted on each
    // render.
    if (source)
        rendered.append(words);
    return words.document;
}

void ZEPDFController::renderPage(int index, const SmartPDFPage::Ptr &page, const std::optional<QVariantMap> &answer,
    DocumentSchema &doc, bool optionDown)
{
    // The answer must carry a real boolean: a success of 1 or "true" is refused and the page gets
    // no buttons.
    if (!answer || answer->value(QStringLiteral("success")).typeId() != QMetaType::Bool
        || !answer->value(QStringLiteral("success")).toBool())
        return;
    const QVariant info = answer->value(QStringLiteral("info"));
    if (info.typeId() != QMetaType::QVariantMap)
        return;
    const QVariant list = info.toMap().value(QStringLiteral("found"));
    if (list.typeId() != QMetaType::QVariantList)
        return;

    const QSizeF pageSize = page->bounds().size();
    const std::optional<qint64> gross = amountInteger(doc.gross());
    // Amounts the document already knows besides its gross: its tax and the amounts of its tax
    // details.
    QList<qint64> known;
    if (const std::optional<qint64> t = amountInteger(doc.tax()))
        known << *t;
    for (const TaxDetail &detail : doc.qmTaxDetailsList())
        if (const std::optional<qint64> a = amountInteger(detail.amount))
            known << *a;
    ContactSchema *contact = doc.qmContact();
    ZEPDFDetailViewController *owner = delegate();
    const bool pointerInside = owner && owner->isPointerInsideOfPDFView;

    for (const QVariant &entryValue : list.toList()) {
        // A malformed entry is skipped alone; the others still get their buttons.
        if (entryValue.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = entryValue.toMap();
        const QVariant type = entry.value(QStringLiteral("type"));
        if (type.typeId() != QMetaType::QString)
            continue;
        const std::optional<QRectF> box = boxOf(entry.value(QStringLiteral("box")), pageSize);
        if (!box)
            continue;
        const QVariant value = entry.value(QStringLiteral("value"));
        const QString kind = type.toString();
        ZEFoundElementPtr element;
        QColor colour;
        QString tip;
        bool highlighted = false;
        if (kind == QLatin1String("amount")) {
            const std::optional<Decimal> amount = decimalOfNumber(value);
            if (!amount)
                continue;
            const QString shown = ZEAmountTransformer().transformedValue(QVariant::fromValue(*amount)).toString();
            if (shown.isEmpty())
                continue;
            const std::optional<qint64> cents = amountInteger(*amount);
            // A gross of zero is no match, otherwise each zero printed on the page would be
            // marked.
            const bool matchesGross = gross && cents && *gross == *cents && *cents != 0;
            const bool matchesKnown = cents && known.contains(*cents);
            highlighted = matchesGross || matchesKnown;
            // With gross 119.00 and tax 19.00, a found 119.00 is highlighted in the amount colour
            // and 19.00 in the tax colour. An unmatched 50.00 takes the amount colour, or the tax
            // colour while the option key is down. A value equal to both keeps the amount colour.
            colour = !matchesGross && (matchesKnown || optionDown) ? ZEKeyColor::tax() : ZEKeyColor::amount();
            tip = qmLocalized(QStringLiteral("Click to set value '%@'")).replace(QStringLiteral("%@"), shown);
            element = std::make_shared<ZEFoundNumber>(*amount);
        } else if (kind == QLatin1String("day")) {
            // A day arrives as a whole day count, not as text; fractions and invalid dates are
            // skipped.
            const std::optional<qint64> days = wholeNumber(value);
            if (!days)
                continue;
            const QDate day = qmDateFromDays(*days);
            if (!day.isValid())
                continue;
            // The first valid moment of the day in local time, which need not be midnight where
            // the clock changes at that hour.
            const QDateTime date = day.startOfDay();
            const QString shown = ZEShortDateTransformer().transformedValue(date).toString();
            if (shown.isEmpty())
                continue;
            // Compared as day counts, the same form the script delivers.
            highlighted = doc.date().isValid() && qmDays(doc.date()) == *days;
            colour = ZEKeyColor::date();
            tip = qmLocalized(QStringLiteral("Click to set date '%@'")).replace(QStringLiteral("%@"), shown);
            element = std::make_shared<ZEFoundDate>(date);
        } else if (kind == QLatin1String("iban") || kind == QLatin1String("vatid") || kind == QLatin1String("identifier")) {
            if (value.typeId() != QMetaType::QString)
                continue;
            const QString text = value.toString();
            if (kind == QLatin1String("iban")) {
                // Either the document's own IBAN or that of its contact counts as a match; the VAT
                // ID below is compared with the contact alone.
                highlighted = doc.stringValue(QStringLiteral("iban")) == text
                    || (contact && contact->stringValue(QStringLiteral("iban")) == text);
                colour = ZEKeyColor::iban();
                tip = qmLocalized(QStringLiteral("Click to set IBAN '%@'"));
                element = std::make_shared<ZEFoundIBAN>(text);
            } else if (kind == QLatin1String("vatid")) {
                highlighted = contact && contact->stringValue(QStringLiteral("vatId")) == text;
                colour = ZEKeyColor::vatId();
                tip = qmLocalized(QStringLiteral("Click to set VAT ID '%@' to contact"));
                element = std::make_shared<ZEFoundVatId>(text);
            } else {
                highlighted = doc.title() == text;
                colour = ZEKeyColor::ident();
                tip = qmLocalized(QStringLiteral("Click to set title '%@'"));
                element = std::make_shared<ZEFoundIdentifier>(text);
            }
            // The value goes in after translation, so the lookup key stays the same for all
            // values.
            tip.replace(QStringLiteral("%@"), text);
        } else {
            continue;
        }
        // Made as a child of the viewport so that overlays() finds it and it goes away with the
        // view.
        auto *button = new ZEPDFButton(m_pdfView->viewport(), owner, element);
        button->page = index;
        button->pageRect = *box;
        button->highlighted = highlighted;
        button->setToolTip(tip);
        // A match gets a border and a fill of 0.25. Other values have no border and only a faint
        // fill of 0.1, which disappears while the pointer is outside.
        if (highlighted) {
            button->retainedBorderColor = ZEKeyColor::withAlpha(colour, 0.75);
            button->retainedBackgroundColor = ZEKeyColor::withAlpha(colour, 0.25);
        } else {
            button->retainedBorderColor = QColor();
            button->retainedBackgroundColor = pointerInside ? ZEKeyColor::withAlpha(colour, 0.1) : QColor(Qt::transparent);
        }
        // Keeps the full colour, as the two retained colours carry reduced alpha.
        button->setProperty("keyColor", colour);
        button->show();
    }
}

void ZEPDFController::placeOverlays()
{
    for (ZEPDFButton *b : overlays()) {
        const QRectF r = m_pdfView->convertFromTopLeftPage(b->page, b->pageRect);
        // A page that is not laid out at present has an empty rectangle. Its buttons are hidden
        // rather than deleted, so a later change of geometry can show them again.
        if (m_pdfView->pageViewportRect(b->page).isEmpty()) {
            b->hide();
            continue;
        }
        // Two units wider on the left and right and one above and below, then rounded outwards to
        // whole pixels: (10.4, 20.6) with size 50 by 12 becomes (8, 19) with size 55 by 15.
        b->setGeometry(r.adjusted(-2, -1, 2, 1).toAlignedRect());
        b->show();
    }
}
