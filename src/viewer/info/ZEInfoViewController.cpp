/*
 * Fills the info sidebar with a column of panels for one document, above a footer that confirms,
 * unlocks and switches to an optional history view. The document's type, the settings record and a
 * debug flag decide which panels appear and in what order. Registering the observers for a
 * document also does the first build; after that, notifications and object changes lead back to a
 * full rebuild, or to a lighter refresh where the panel list can stay. The debug flag and the
 * history factory are shared by all sidebars of the process.
 */
#include "viewer/info/ZEInfoViewController.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "viewer/info/QmInfoPanel.h"
#include "viewer/info/QmListedView.h"
#include "viewer/info/ZEInfoFooterViewController.h"
#include "viewer/info/ZEInfoPanels.h"

#include <QVBoxLayout>

#include <optional>

namespace
{
std::optional<bool> &debugFlag()
{
    // Empty until the first read or an explicit set, so a flag set beforehand keeps the stored
    // default from being consulted at all.
    static std::optional<bool> flag;
    return flag;
}

ZEInfoViewController::HistoryFactory &historyFactory()
{
    // Read only while a sidebar is constructed; setting a factory later does not give existing
    // sidebars a history view.
    static ZEInfoViewController::HistoryFactory factory;
    return factory;
}
} // namespace

ZEInfoViewController::ZEInfoViewController(QWidget *parent, QObject *library)
    : QmViewController(parent, library)
{
    setObjectName(QStringLiteral("infoSidebar"));
    setMinimumWidth(260);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_listedView = new QmListedView(this);
    layout->addWidget(m_listedView, 1);
    if (historyFactory()) {
        m_history = historyFactory()(library);
        if (m_history) {
            m_history->setParent(this);
            m_history->hide();
            // List and history have the same stretch, but only one of them is visible at a time,
            // so the visible one gets all the height above the footer.
            layout->addWidget(m_history, 1);
        }
    }
    m_footerContainer = new QWidget(this);
    auto *footerLayout = new QVBoxLayout(m_footerContainer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    m_footer = new ZEInfoFooterViewController(m_footerContainer);
    footerLayout->addWidget(m_footer);
    layout->addWidget(m_footerContainer);
    m_footer->setHistoryAvailable(m_history != nullptr);

    // The footer stores these callbacks, so they hold a guarded pointer and do nothing once the
    // sidebar is gone.
    QPointer<ZEInfoViewController> self(this);
    m_footer->onConfirm = [self](bool paid) {
        if (self && self->m_confirmHandler)
            if (DocumentSchema *doc = self->document())
                self->m_confirmHandler(doc, paid);
    };
    m_footer->onUnlock = [self] {
        if (self)
            self->unlock();
    };
    m_footer->onToggleHistory = [self] {
        if (self)
            self->setShowingHistory(!self->m_showingHistory);
    };
}

ZEInfoViewController::~ZEInfoViewController()
{
    endLifecycle();
    for (quint64 token : std::as_const(m_tokens))
        QmNotificationCenter::defaultCenter().removeObserver(token);
}

// The order of the appends is the order of the panels on screen. Without settings every optional
// panel is off. For example, with only sShowTax and sShowNotes on, a document whose qmIsDocument()
// is false gets ZEInfoInOutDoc, InfoDate, ZEInfoGross, ZEInfoTaxValues and ZEInfoNotes; if it is
// true, the gross and tax panels drop out although sShowTax is on.
QStringList ZEInfoViewController::qmInfoPanelNames(const DocumentSchema *doc, const SettingsSchema *settings, bool debug)
{
    QStringList names;
    if (!doc)
        return names;
    const bool typed = doc->qmIsDocument();
    auto on = [settings](const char *key) { return settings && settings->boolValue(QString::fromLatin1(key)); };
    names << QStringLiteral("ZEInfoInOutDoc");
    if (on("sShowReference"))
        names << QStringLiteral("InfoReference");
    if (on("sShowTitle"))
        names << QStringLiteral("ZEInfoTitle");
    names << QStringLiteral("InfoDate");
    if (!typed)
        names << QStringLiteral("ZEInfoGross");
    if (!typed && on("sShowTax"))
        names << QStringLiteral("ZEInfoTaxValues");
    if (on("sShowContact"))
        names << QStringLiteral("ZEInfoContact");
    if (on("sShowCategory"))
        names << QStringLiteral("ZEInfoCategory");
    if (on("sShowTag"))
        names << QStringLiteral("ZEInfoTags");
    if (on("sShowNotes"))
        names << QStringLiteral("ZEInfoNotes");
    if (!typed && on("sShowPayment"))
        names << QStringLiteral("InfoPayment");
    if (!typed && on("sShowBank"))
        names << QStringLiteral("ZEInfoBank");
    if (on("sShowID"))
        names << QStringLiteral("ZEInfoID");
    if (debug)
        names << QStringLiteral("ZEInfoDebug");
    return names;
}

QmInfoPanel *ZEInfoViewController::makePanel(const QString &name, QObject *library)
{
    return qmMakeInfoPanel(name, library);
}

// The default is read once and then cached, so a later change of the stored value has no effect in
// this process.
bool ZEInfoViewController::debugMode()
{
    if (!debugFlag())
        debugFlag() = QmDefaults::standard().boolValue(QStringLiteral("Debug"));
    return *debugFlag();
}

void ZEInfoViewController::setDebugMode(bool on)
{
    // Only stores the flag; an open sidebar takes it up at its next rebuild or object change.
    debugFlag() = on;
}

void ZEInfoViewController::setHistoryFactory(HistoryFactory factory)
{
    historyFactory() = std::move(factory);
}

QList<QmInfoPanel *> ZEInfoViewController::panels() const
{
    QList<QmInfoPanel *> out;
    for (const auto &controller : m_listedView->viewControllers())
        if (auto *panel = qobject_cast<QmInfoPanel *>(controller.data()))
            out << panel;
    return out;
}

QStringList ZEInfoViewController::shownPanelNames() const
{
    // contextChanged compares this list with qmInfoPanelNames, so each panel must report the very
    // name it was made from; a mismatch would cause a rebuild on every change.
    QStringList names;
    for (QmInfoPanel *panel : panels())
        names << panel->panelName();
    return names;
}

DocumentSchema *ZEInfoViewController::document() const
{
    return qmDocumentFromVariant(representedObject());
}

SettingsSchema *ZEInfoViewController::settingsRecord() const
{
    DocumentSchema *doc = document();
    return doc && doc->context() ? SettingsSchema::qmSingleton(doc->context()) : nullptr;
}

// Replaces all panels. Without a document or its context it returns early and leaves the present
// panels standing, so a caller that wants an empty list must clear it itself.
void ZEInfoViewController::rebuild()
{
    DocumentSchema *doc = document();
    if (!doc || !doc->context())
        return;
    const QStringList names = qmInfoPanelNames(doc, settingsRecord(), debugMode());
    // Read before the panels go, and restored only after the new stack is laid out, so that the
    // reader keeps their place.
    const QPoint origin = m_listedView->visibleOrigin();
    m_listedView->removeAllViewControllers();
    QList<QmViewControllerBase *> panels;
    for (const QString &name : names) {
        QmInfoPanel *panel = makePanel(name, library());
        if (!panel)
            continue;
        panel->setReferenceController(this);
        panels << panel;
    }
    m_listedView->addViewControllers(panels);
    for (QmViewControllerBase *panel : std::as_const(panels))
        panel->setRepresentedObject(representedObject());
    m_listedView->layoutStack();
    m_listedView->restoreScrollPosition(origin.x(), origin.y());
    updateFooter();
}

void ZEInfoViewController::updateFooter()
{
    DocumentSchema *doc = document();
    SettingsSchema *settings = settingsRecord();
    // Without a document or settings the footer keeps what it last showed.
    if (!doc || !settings)
        return;
    m_footer->setDoc(doc);
    m_footer->setSettings(settings);
    m_footer->setShowPayment(settings->boolValue(QStringLiteral("sShowPayment")));
    m_footer->setShowingHistory(m_showingHistory);
    m_footer->refreshFooter();
}

void ZEInfoViewController::unlock()
{
    DocumentSchema *doc = document();
    if (!doc || !doc->context())
        return;
    doc->setValue(QStringLiteral("confirmed"), false);
    doc->context()->qmSaveAndHandleError();
    // Called directly because contextChanged rebuilds only when the list of panel names differs,
    // which clearing this flag need not cause.
    rebuild();
}

void ZEInfoViewController::setShowingHistory(bool on)
{
    // Without a history view the request is turned off, otherwise the list would be hidden with
    // nothing in its place.
    if (!m_history)
        on = false;
    m_showingHistory = on;
    m_listedView->setVisible(!on);
    if (m_history)
        m_history->setVisible(on);
    m_footer->setShowingHistory(on);
    m_footer->refreshFooter();
    // Called by name, so the factory's widget must offer an invokable setCurrentDocument taking a
    // QVariant.
    if (on && m_history)
        QMetaObject::invokeMethod(m_history, "setCurrentDocument", Q_ARG(QVariant, representedObject()));
}

void ZEInfoViewController::addRepresentedObjectObservers()
{
    auto &center = QmNotificationCenter::defaultCenter();
    m_tokens << center.addObserver(qm_shouldUpdateView, this, [this](const QmNotification &) { rebuild(); });
    m_tokens << center.addObserver(qm_didChangeRevisionSafetyMode, this, [this](const QmNotification &) {
        updateFooter();
        // The set of panels does not depend on this mode, so they are refreshed in place.
        for (QmInfoPanel *panel : panels())
            panel->refreshNow();
    });
    m_tokens << center.addObserver(qm_didImportItem, this, [this](const QmNotification &n) {
        DocumentSchema *doc = document();
        if (doc && n.userInfo.value(QStringLiteral("docUID")).toString() == doc->uid())
            rebuild();
    });
    if (DocumentSchema *doc = document(); doc && doc->context())
        m_observation = connect(doc->context(), &QmManagedObjectContext::objectsDidChange, this,
            [this](const QmObjectsDidChange &changes) { contextChanged(changes); });
    // The history flag survives a change of document, so a visible history is handed the new one
    // right after the build.
    rebuild();
    if (m_showingHistory && m_history)
        QMetaObject::invokeMethod(m_history, "setCurrentDocument", Q_ARG(QVariant, representedObject()));
}

void ZEInfoViewController::removeRepresentedObjectObservers()
{
    for (quint64 token : std::as_const(m_tokens))
        QmNotificationCenter::defaultCenter().removeObserver(token);
    m_tokens.clear();
    disconnect(m_observation);
}

void ZEInfoViewController::contextChanged(const QmObjectsDidChange &changes)
{
    DocumentSchema *doc = document();
    if (!doc)
        return;
    if (changes.deleted.contains(doc)) {
        // The document went (deleted here or by another device): show nothing of it any more.
        m_listedView->removeAllViewControllers();
        setRepresentedObject({});
        return;
    }
    // A change of the document's type or of the shown settings changes the panel list.
    const QStringList wanted = qmInfoPanelNames(doc, settingsRecord(), debugMode());
    // Ordinary edits leave both lists equal, so the panel being typed in is not destroyed. Turning
    // on sShowTag adds ZEInfoTags to the wanted list and does rebuild.
    if (wanted != shownPanelNames())
        rebuild();
}
