/*
 * Builds the library settings screen: a row of tab buttons above a scroll area that holds one
 * freshly built pane. A click, a request from another screen and the constructor all go through
 * selectTab(), which records the tab and lets showPane() replace the page. showPane() checks the
 * library again on each call, so the same path also swaps the pane for the "no library" text when
 * the library closes or is destroyed. Two process-wide values link views with requestTab(): the
 * list of live views and one pending tab, which the next view consumes. The controller at the end
 * delays all of this until it is first shown.
 */
#include "settings/library/LibrarySettingsView.h"

#include "foundation/QmLogger.h"
#include "foundation/UserLogStore.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/SettingsSchema.h"
#include "settings/library/AppHelpLabel.h"
#include "settings/library/LibrarySettingsPanes.h"
#include "settings/library/QmSettingsRecord.h"
#include "settings/library/QmSettingsTexts.h"
#include "uikit/ZELibraryHooks.h"
#include "uikit/ZELocalization.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

QList<LibrarySettingsTab> qmAllLibrarySettingsTabs()
{
    // This order sets the button order in the tab bar, and librarySettingsTabFromRaw() searches
    // this list, so a tab left out here would have neither a button nor a readable raw value.
    return { LibrarySettingsTab::general, LibrarySettingsTab::properties, LibrarySettingsTab::observedFolders,
        LibrarySettingsTab::banking, LibrarySettingsTab::templates, LibrarySettingsTab::log };
}

QString librarySettingsTabRaw(LibrarySettingsTab tab)
{
    // The raw value also serves as the object name of the tab's button. With no default label, a
    // value outside the enum falls through to the empty string below.
    switch (tab) {
    case LibrarySettingsTab::general:
        return QStringLiteral("general");
    case LibrarySettingsTab::properties:
        return QStringLiteral("properties");
    case LibrarySettingsTab::observedFolders:
        return QStringLiteral("observedFolders");
    case LibrarySettingsTab::banking:
        return QStringLiteral("banking");
    case LibrarySettingsTab::templates:
        return QStringLiteral("templates");
    case LibrarySettingsTab::log:
        return QStringLiteral("log");
    }
    return QString();
}

std::optional<LibrarySettingsTab> librarySettingsTabFromRaw(const QString &raw)
{
    // Searching through librarySettingsTabRaw() keeps both directions in step: "observedFolders"
    // gives that tab, while "folders" or an empty text matches nothing.
    for (LibrarySettingsTab tab : qmAllLibrarySettingsTabs())
        if (librarySettingsTabRaw(tab) == raw)
            return tab;
    return std::nullopt;
}

QString librarySettingsTabTitle(LibrarySettingsTab tab)
{
    // Indexed by the enum's numeric value, so the entries must stay in declaration order:
    // templates is 4 and picks "s.tab.templates". A new tab needs an entry at the same position
    // here and in the symbols below, or the index runs past the end.
    static const char *const keys[] = { "s.tab.general", "s.tab.properties", "s.tab.folders", "s.tab.banking",
        "s.tab.templates", "s.tab.log" };
    return qmLocalized(QString::fromLatin1(keys[int(tab)]));
}

QString librarySettingsTabSymbol(LibrarySettingsTab tab)
{
    static const char *const symbols[]
        = { "gearshape", "list.bullet", "folder", "banknote", "doc.text", "list.bullet.clipboard" };
    return QString::fromLatin1(symbols[int(tab)]);
}

namespace
{
// Holds at most one request made while no view was alive; a later request overwrites an earlier
// one.
std::optional<LibrarySettingsTab> &pendingTab()
{
    static std::optional<LibrarySettingsTab> tab;
    return tab;
}

// Weak pointers, so the list owns no view, and requestTab() skips an entry that has become null.
QList<QPointer<LibrarySettingsView>> &liveViews()
{
    static QList<QPointer<LibrarySettingsView>> views;
    return views;
}
} // namespace

LibrarySettingsView::LibrarySettingsView(ZEBelvoraLibrary *library, QWidget *parent)
    : QWidget(parent)
    , m_library(library)
    , m_tabs(new QButtonGroup(this))
    , m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("LibrarySettingsView"));
    qmInstallSettingsTexts();
    // The missing context is logged and construction goes on: both records stay null, and
    // showPane() then treats the library as unusable.
    if (library && !library->moc())
        qmLog().error(QStringLiteral("Assertion failed: Library must have a moc"));
    if (library && library->moc()) {
        // Both records are children of this view, not of a pane, so they survive every tab change
        // and can be handed to each new pane.
        m_settings = new QmSettingsRecord(library->moc(), QmSettingsRecord::Kind::shared, this);
        m_locals = new QmSettingsRecord(library->moc(), QmSettingsRecord::Kind::local, this);
        m_logStore = library->userLog();
        if (BaseSchema *record = m_settings->record())
            qmLog().info(QStringLiteral("LibrarySettingsView: %1").arg(record->uid()));
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *title = new QLabel(qmLocalized(QStringLiteral("s.library.title")), this);
    QFont large = title->font();
    large.setPointSizeF(large.pointSizeF() * 1.8);
    large.setBold(true);
    title->setFont(large);
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(0, 20, 0, 8);
    layout->addWidget(title);

    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 0, 8, 12);
    barLayout->setSpacing(2);
    barLayout->addStretch(1);
    m_tabs->setExclusive(true);
    for (LibrarySettingsTab tab : qmAllLibrarySettingsTabs()) {
        auto *button = new QToolButton(bar);
        button->setObjectName(librarySettingsTabRaw(tab));
        button->setText(librarySettingsTabTitle(tab));
        button->setIcon(qmSymbolIcon(librarySettingsTabSymbol(tab)));
        button->setIconSize(QSize(18, 18));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setMinimumWidth(56);
        // The enum value is the button's id in the group, which lets idClicked be cast straight
        // back to a tab and lets selectTab() find the button.
        m_tabs->addButton(button, int(tab));
        barLayout->addWidget(button);
        if (tab == LibrarySettingsTab::log) {
            // The badge is a child of the button but not in a layout, so it floats over the icon
            // and has to be sized and placed by hand.
            m_badge = new QLabel(QStringLiteral("\u26A0\uFE0F"), button);
            m_badge->setObjectName(QStringLiteral("logBadge"));
            QFont small = m_badge->font();
            small.setPointSize(8);
            m_badge->setFont(small);
            m_badge->adjustSize();
            // At the icon's top-right corner, moved a little further out.
            m_badge->move(button->sizeHint().width() / 2 + 9, 0);
            m_badge->hide();
        }
    }
    barLayout->addStretch(1);
    layout->addWidget(bar);
    // The selected tab in the accent colour, the others plain.
    bar->setStyleSheet(QStringLiteral("QToolButton { padding: 8px 6px; border-radius: 8px; }"
                                      "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); font-weight: 600; }"));
    // idClicked reports user clicks, not setChecked(), so selectTab() can check a button without
    // calling itself again. Clicking the tab that is already selected still rebuilds its pane.
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) { selectTab(LibrarySettingsTab(id)); });

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll, 1);

    if (m_logStore)
        connect(m_logStore, &UserLogStore::hasWarningsOrErrorsChanged, this, &LibrarySettingsView::updateBadge);
    if (library) {
        // The signal only triggers the swap; showPane() asks isClosingOrClosed() itself, so the
        // library has to report the new state by the time it emits.
        connect(library, &ZEBelvoraLibrary::stateChanged, this, [this](LibraryState state) {
            if (state == LibraryState::closing || state == LibraryState::closed)
                showPane();
        });
        // Qt clears QPointers before it emits destroyed, so m_library already reads null here and
        // showPane() does not touch the dying library.
        connect(library, &QObject::destroyed, this, [this] { showPane(); });
    }
    updateBadge();
    // This first call also creates the first page. The pending tab is cleared right after,
    // otherwise every later view would open on it instead of General.
    selectTab(pendingTab().value_or(LibrarySettingsTab::general));
    pendingTab().reset();
    liveViews().append(this);
}

LibrarySettingsView::~LibrarySettingsView()
{
    liveViews().removeAll(this);
}

void LibrarySettingsView::requestTab(LibrarySettingsTab tab)
{
    // A request is kept as pending only if no live view took it; once one has, an older pending
    // tab is dropped so that it cannot steer the next view.
    bool shown = false;
    for (const QPointer<LibrarySettingsView> &view : std::as_const(liveViews()))
        if (view) {
            view->selectTab(tab);
            shown = true;
        }
    if (shown)
        pendingTab().reset();
    else
        pendingTab() = tab;
}

QToolButton *LibrarySettingsView::tabButton(LibrarySettingsTab tab) const
{
    return qobject_cast<QToolButton *>(m_tabs->button(int(tab)));
}

bool LibrarySettingsView::isLogBadgeShown() const
{
    // isHidden() reads the badge's own flag, so the answer is right even while the window or a
    // parent is not on screen, where isVisible() would be false.
    return m_badge && !m_badge->isHidden();
}

void LibrarySettingsView::updateBadge()
{
    if (m_badge)
        m_badge->setVisible(m_logStore && m_logStore->hasWarningsOrErrors());
}

void LibrarySettingsView::selectTab(LibrarySettingsTab tab)
{
    // Stored before showPane(), which picks the pane from m_selected.
    m_selected = tab;
    if (QAbstractButton *button = m_tabs->button(int(tab)))
        button->setChecked(true);
    showPane();
}

void LibrarySettingsView::showPane()
{
    ZEBelvoraLibrary *library = m_library.data();
    // The order matters: each test guards the next against a null pointer, and m_settings is null
    // for a library that had no context at construction.
    const bool usable = library && !library->isClosingOrClosed() && m_settings && m_settings->isAvailable();
    QWidget *pane = nullptr;
    if (usable) {
        switch (m_selected) {
        case LibrarySettingsTab::general:
            pane = new GeneralSettingsView(library, m_settings, m_locals);
            break;
        case LibrarySettingsTab::properties:
            pane = new PropertiesSettingsView(m_settings);
            break;
        case LibrarySettingsTab::observedFolders:
            pane = new ObservedFoldersSettingsView(library);
            break;
        case LibrarySettingsTab::banking:
            pane = new SepaSettingsView(m_settings);
            break;
        case LibrarySettingsTab::templates:
            pane = new TemplatesSettingsView(library, m_settings);
            break;
        case LibrarySettingsTab::log:
            pane = new LogSettingsView(library, m_logStore);
            break;
        }
    }
    // Null when no pane was made, which is what pane() promises. The page owns the pane, so this
    // pointer is valid only until the next showPane().
    m_pane = pane;
    // The pane centred, at most a comfortable width; the page scrolls as one.
    auto *page = new QWidget;
    // The row is the page's layout, so adding the parentless pane to it also makes the page its
    // parent.
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    row->addStretch(1);
    if (pane) {
        // Stretches of 1, 4 and 1 give the pane about two thirds of the row until it reaches 720.
        // In a viewport too narrow for 480 plus the margins, the scroll area scrolls sideways
        // instead of squeezing it.
        pane->setMaximumWidth(720);
        pane->setMinimumWidth(480);
        row->addWidget(pane, 4);
    } else {
        auto *none = new QLabel(qmLocalized(QStringLiteral("s.noLibrary")), page);
        none->setObjectName(QStringLiteral("noLibrary"));
        none->setAlignment(Qt::AlignCenter);
        none->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(none, 4);
    }
    row->addStretch(1);
    // takeWidget() hands ownership back, so the old page must be deleted here. Deferring that to
    // the event loop lets a handler of a control in the old pane return before its widget goes
    // away.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(page);
}

LibrarySettingsViewController::LibrarySettingsViewController(QObject *library, QWidget *parent)
    : QmViewControllerBase(parent, library)
{
    setObjectName(QStringLiteral("LibrarySettingsViewController"));
    qmInstallSettingsTexts();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void LibrarySettingsViewController::loadView()
{
    if (m_loaded)
        return;
    // Set before the lookup, so a controller that finds no library keeps the text and does not
    // look again on later show events.
    m_loaded = true;
    // library() asks the reference controller, then the open library, when it has none itself.
    auto *library = qobject_cast<ZEBelvoraLibrary *>(this->library());
    if (!library) {
        auto *none = new QLabel(qmLocalized(QStringLiteral("s.noLibrary")), this);
        none->setObjectName(QStringLiteral("noLibrary"));
        none->setAlignment(Qt::AlignCenter);
        layout()->addWidget(none);
        return;
    }
    m_view = new LibrarySettingsView(library, this);
    layout()->addWidget(m_view);
}

void LibrarySettingsViewController::showEvent(QShowEvent *event)
{
    // Runs before the base class handles the event, so the content is in the layout when the
    // widget appears. Later show events return early through m_loaded.
    loadView();
    QmViewControllerBase::showEvent(event);
}
