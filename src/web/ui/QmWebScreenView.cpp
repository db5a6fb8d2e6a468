/*
 * Puts a web screen into a widget: the constructor sets up the screen, shows the engine's page in
 * a web view, installs the file panels and the drop filter, and loads the start page last. Show
 * and hide events become paired visible and hidden calls on the screen, with m_visible keeping
 * them in step. The event filter takes drags before the page does and gives drops to the library's
 * reader. Teardown has a fixed order, because the view uses the engine's page and the engine uses
 * the screen.
 */
#include "web/ui/QmWebScreenView.h"

#include "foundation/QmLogger.h"
#include "foundation/VelKit.h"
#include "library/PasteboardHelper.h"
#include "library/ZEBelvoraLibrary.h"
#include "platform/webview/QmWebEngine.h"
#include "web/VueBaseScreen.h"
#include "web/VueScreenEngine.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace
{
// Turns a page's accept list into one file dialog filter: ".csv" and "application/pdf" give "Files
// (*.csv *.pdf)", and a single image type admits all the image patterns. Unknown types add no
// pattern; if none is left, the empty string leaves the dialog unfiltered.
QString filterFor(const QStringList &accept)
{
    QStringList patterns;
    for (const QString &type : accept) {
        const QString t = type.trimmed();
        if (t.startsWith(QLatin1Char('.')))
            patterns << QLatin1Char('*') + t;
        else if (t == u"application/pdf")
            patterns << QStringLiteral("*.pdf");
        else if (t.startsWith(u"image/"))
            patterns << QStringLiteral("*.png *.jpg *.jpeg *.gif *.tif *.tiff *.heic *.webp");
        else if (t.contains(u"json"))
            patterns << QStringLiteral("*.json");
        else if (t.contains(u"csv"))
            patterns << QStringLiteral("*.csv");
    }
    return patterns.isEmpty() ? QString() : QStringLiteral("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
}
} // namespace

QmWebScreenView::QmWebScreenView(std::unique_ptr<VueBaseScreen> screen, QWidget *parent)
    : QWidget(parent), m_screen(std::move(screen))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_screen->setupWebView();
    m_engine = std::make_unique<VueScreenEngine>(m_screen.get());
    m_view = new QWebEngineView(this);
    m_view->setPage(m_engine->host()->page());
    layout->addWidget(m_view, 1);
    if (qmDebugMode()) {
        m_view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
            // Only what a developer needs: the engine's full menu would also save the page or open
            // its source in windows the pages may not open.
            auto *menu = new QMenu(m_view);
            // popup() returns at once, so the menu cannot live on the stack; each right-click
            // makes a new one that frees itself on closing.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(m_view->page()->action(QWebEnginePage::Reload));
            connect(
                menu->addAction(vel::lcText(QStringLiteral("Inspect"))), &QAction::triggered, this, [this] {
                    // The tools window has to exist first, since InspectElement acts on an
                    // attached inspector.
                    showDevTools();
                    m_view->page()->triggerAction(QWebEnginePage::InspectElement);
                });
            menu->popup(m_view->mapToGlobal(pos));
        });
        for (const QKeySequence &keys :
            { QKeySequence(Qt::Key_F12), QKeySequence(QStringLiteral("Ctrl+Shift+I")) }) {
            auto *shortcut = new QShortcut(keys, this);
            // The focus sits in a child of this widget, and one window can hold several web
            // screens; this context lets only the focused screen answer the keys.
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, &QmWebScreenView::showDevTools);
        }
    } else {
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
    }

    QWidget *self = this;
    m_engine->chooseFiles = [self](bool multiple, const QStringList &accept) {
        if (multiple)
            return QFileDialog::getOpenFileNames(self, QString(), QString(), filterFor(accept));
        const QString file = QFileDialog::getOpenFileName(self, QString(), QString(), filterFor(accept));
        return file.isEmpty() ? QStringList() : QStringList { file };
    };
    // The dialog blocks, so done runs once before this returns; cancelling passes nullopt and the
    // request still gets its answer.
    m_screen->host.chooseFile = [self](const QStringList &accept, std::function<void(std::optional<QString>)> done) {
        const QString file = QFileDialog::getOpenFileName(self, QString(), QString(), filterFor(accept));
        done(file.isEmpty() ? std::nullopt : std::optional<QString>(file));
    };
    m_screen->host.chooseSavePath = [self](const QString &name, std::function<void(std::optional<QString>)> done) {
        const QString file = QFileDialog::getSaveFileName(self, QString(), name);
        done(file.isEmpty() ? std::nullopt : std::optional<QString>(file));
    };
    // The engine's drop target is a child made later; drops are caught on every child.
    m_view->installEventFilter(this);
    for (QObject *child : m_view->children())
        child->installEventFilter(this);
    // Last, so that the panels and the drop filter are in place before the page can ask for them.
    m_engine->loadStartPage();
}

QmWebScreenView::~QmWebScreenView()
{
    // The tools window has no parent to delete it, and it shows a page obtained from the engine's
    // host, so it goes before the engine.
    delete m_devTools;
    m_screen->performCleanup();
    // The view is a child widget and outlives this body; it must let go of the page before the
    // engine behind it is destroyed.
    m_view->setPage(nullptr);
    m_engine.reset();
}

void QmWebScreenView::doReloadPage(QObject *)
{
    m_engine->loadStartPage();
}

QWebEngineView *QmWebScreenView::devToolsView() const
{
    return m_devTools;
}

void QmWebScreenView::showDevTools()
{
    if (!qmDebugMode())
        return;
    // Closing the window only hides it, so later calls show the same one again; its title keeps
    // the text from the first use.
    if (!m_devTools) {
        // A window of its own: the screens sit in panes too small for the tools.
        m_devTools = new QWebEngineView();
        m_devTools->setPage(m_engine->host()->devToolsPage());
        m_devTools->setWindowTitle(
            vel::lcText(QStringLiteral("Developer Tools")) + QStringLiteral(" – ") + window()->windowTitle());
        m_devTools->resize(1000, 700);
    }
    m_devTools->show();
    m_devTools->raise();
    m_devTools->activateWindow();
}

void QmWebScreenView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_visible) {
        m_visible = true;
        m_screen->setupViewVisible();
    }
}

void QmWebScreenView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised. The screen
    // then stays visible in its own terms, and the show event on restoring does not call
    // setupViewVisible() a second time.
    if (m_visible && !event->spontaneous()) {
        m_visible = false;
        m_screen->cleanupViewVisible();
    }
}

bool QmWebScreenView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // The child may still be under construction here, so it is used only as a QObject.
        if (auto *c = static_cast<QChildEvent *>(event)->child())
            c->installEventFilter(this);
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both. Returning true
        // ends delivery, which keeps the event from the page.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const auto reader = PasteboardHelper::shared();
        if (reader && reader->containsSupportedType(drag->mimeData()) && m_screen->library())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const auto reader = PasteboardHelper::shared();
        const auto library = m_screen->library();
        if (reader && library && reader->read(drop->mimeData(), library.get(), QString()))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *qmMakeWebAppView(const std::shared_ptr<ZEBelvoraLibrary> &library)
{
    // The widget has no parent yet: the caller must place it in one or delete it.
    return new QmWebScreenView(std::make_unique<VueBaseScreen>(library));
}
