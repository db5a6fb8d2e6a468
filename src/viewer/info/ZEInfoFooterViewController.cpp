/*
 * Builds one row of alternative widgets and shows the one that fits the document's state, with the
 * history switch beside it. refreshFooter() picks the area from m_doc and m_settings, and changes
 * in the document's context lead back to it through contextChanged(). The setters do not redraw
 * anything, so a caller has to call refreshFooter() after them. Clicks leave through the three
 * callbacks, which may be unset. While the strip is shown, an application-wide event filter keeps
 * m_optionKeyDown current for the confirm title and for onConfirm.
 */
#include "viewer/info/ZEInfoFooterViewController.h"

#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/QmSymbols.h"
#include "uikit/ZEControls.h"
#include "uikit/ZELocalization.h"
#include "viewer/info/ZEInfoTexts.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

ZEInfoFooterViewController::ZEInfoFooterViewController(QWidget *parent)
    : QWidget(parent)
{
    qmInstallInfoTexts();
    setObjectName(QStringLiteral("infoFooter"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);
    auto *row = new QWidget(this);
    row->setFixedHeight(40);
    m_row = new QHBoxLayout(row);
    m_row->setContentsMargins(12, 6, 12, 6);
    m_row->setSpacing(8);
    outer->addWidget(row);

    m_busy = new QProgressBar(row);
    // An empty range puts QProgressBar into its busy animation, as there is no progress to measure
    // here.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumHeight(8);
    m_unlock = new QToolButton(row);
    m_unlock->setObjectName(QStringLiteral("unlockButton"));
    m_unlock->setText(qmLocalized(QStringLiteral("gobd.unlockButton")));
    m_unlock->setIcon(qmSymbol(QStringLiteral("lock.fill")));
    m_unlock->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_unlock->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // This expanding blank takes the place of the button for a confirmed document, so the history
    // switch keeps its position at the end of the row.
    m_empty = new QWidget(row);
    m_empty->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_confirm = new QPushButton(row);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setDefault(true);
    m_confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The switch: two joined segments, the panels ("info.circle") and the history
    // ("clock.arrow.circlepath"); the one shown is down.
    m_history = new QFrame(row);
    m_history->setObjectName(QStringLiteral("historySwitch"));
    m_history->setFrameShape(QFrame::StyledPanel);
    auto *segments = new QHBoxLayout(m_history);
    segments->setContentsMargins(1, 1, 1, 1);
    segments->setSpacing(0);
    // Both buttons share m_history as parent, which is what makes autoExclusive work: checking one
    // lifts the other. showSwitchState() relies on this.
    const auto segment = [this, segments](const char *name, const char *symbol, const char *text) {
        auto *button = new QToolButton(m_history);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setAutoRaise(true);
        button->setIcon(qmSymbol(QString::fromLatin1(symbol)));
        button->setIconSize(QSize(16, 16));
        button->setAccessibleName(qmLocalized(QString::fromLatin1(text)));
        segments->addWidget(button);
        return button;
    };
    m_infoSegment = segment("historySwitchInfo", "info.circle", "info.showInfo");
    m_historySegment = segment("historySwitchHistory", "clock.arrow.circlepath", "info.showHistory");
    // Added in display order and hidden; they stay hidden until refreshFooter() runs with both a
    // document and settings.
    for (QWidget *w : { static_cast<QWidget *>(m_busy), static_cast<QWidget *>(m_unlock), m_empty,
             static_cast<QWidget *>(m_confirm), static_cast<QWidget *>(m_history) }) {
        m_row->addWidget(w);
        w->hide();
    }

    // The unlock popup: the warning, then the button that unlocks.
    m_popover = new QFrame(this, Qt::Popup);
    m_popover->setObjectName(QStringLiteral("unlockPopover"));
    m_popover->setFrameShape(QFrame::StyledPanel);
    m_popover->setFixedWidth(280);
    auto *column = new QVBoxLayout(m_popover);
    column->setSpacing(12);
    auto *warning = new QLabel(qmLocalized(QStringLiteral("gobd.unlockWarningMessage")), m_popover);
    warning->setWordWrap(true);
    warning->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(warning);
    auto *buttons = new QHBoxLayout;
    m_popoverUnlock = new QPushButton(qmLocalized(QStringLiteral("gobd.unlockButton")), m_popover);
    m_popoverUnlock->setIcon(qmSymbol(QStringLiteral("lock.open.fill"), Qt::white));
    m_popoverUnlock->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #d0342c; }"));
    buttons->addStretch(1);
    buttons->addWidget(m_popoverUnlock);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The popup is a window of its own, so it is placed against the button's rectangle in global
    // coordinates.
    connect(m_unlock, &QToolButton::clicked, this, [this] {
        qmPlacePopup(m_popover, m_unlock, QRect(m_unlock->mapToGlobal(QPoint(0, 0)), m_unlock->size()), true);
        m_popover->show();
    });
    // The popup is closed first, so it is already gone while onUnlock runs.
    connect(m_popoverUnlock, &QPushButton::clicked, this, [this] {
        m_popover->hide();
        if (onUnlock)
            onUnlock();
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (onConfirm)
            onConfirm(m_optionKeyDown);
    });
    // Choosing the segment that is not shown switches; the one shown stays as it is.
    for (QToolButton *button : { m_infoSegment, m_historySegment })
        connect(button, &QToolButton::clicked, this, [this, button] {
            // With the panels shown, a click on the history segment gives true != false and
            // toggles; a click on the panels segment gives false != false and only restores the
            // look. Without a callback the clicked segment has already gone down by itself, so
            // showSwitchState() puts the right one back.
            if ((button == m_historySegment) != m_showingHistory && onToggleHistory)
                onToggleHistory();
            else
                showSwitchState();
        });
}

ZEInfoFooterViewController::~ZEInfoFooterViewController()
{
    // hideEvent() may have removed the filter already, and the application object may be gone when
    // the strip is destroyed.
    if (m_filterInstalled && qApp)
        qApp->removeEventFilter(this);
}

void ZEInfoFooterViewController::setDoc(DocumentSchema *doc)
{
    m_doc = doc;
    // Documents of the same context share one connection. On a change of context the former
    // connection is cut first, otherwise changes there would still refresh this strip.
    if (doc && doc->context() != m_moc) {
        disconnect(m_observation);
        m_moc = doc->context();
        if (m_moc)
            m_observation = connect(m_moc, &QmManagedObjectContext::objectsDidChange, this,
                [this](const QmObjectsDidChange &changes) { contextChanged(changes); });
    }
}

void ZEInfoFooterViewController::setSettings(SettingsSchema *settings)
{
    m_settings = settings;
}

void ZEInfoFooterViewController::contextChanged(const QmObjectsDidChange &changes)
{
    if (!m_doc)
        return;
    // Deletion is tested before updates. Without m_doc, refreshFooter() returns early, so the area
    // stays as it was until setDoc() brings another document.
    if (changes.deleted.contains(m_doc) || changes.deleted.contains(m_settings)) {
        m_doc = nullptr;
        return;
    }
    // A merged or remote change refreshes even when it does not list the document or the settings
    // as updated.
    if (changes.updated.contains(m_doc) || changes.updated.contains(m_settings) || changes.merged || changes.remote)
        refreshFooter();
}

void ZEInfoFooterViewController::refreshFooter()
{
    if (!m_doc || !m_settings)
        return;
    // A confirmed document that is busy still gets the progress bar; once it is idle,
    // sRevisionSafetyMode 1 gives the unlock button and 0 the blank.
    ActionArea area = ActionArea::confirm;
    const bool revisionSafe = m_settings->integerValue(QStringLiteral("sRevisionSafetyMode")) != 0;
    if (m_doc->busy())
        area = ActionArea::busy;
    else if (m_doc->confirmed() && revisionSafe)
        area = ActionArea::unlock;
    else if (m_doc->confirmed())
        area = ActionArea::empty;
    m_area = area;
    m_busy->setVisible(area == ActionArea::busy);
    m_unlock->setVisible(area == ActionArea::unlock);
    m_empty->setVisible(area == ActionArea::empty);
    m_confirm->setVisible(area == ActionArea::confirm);
    // Hiding m_unlock does not close the popup, which is a separate window; left open, it would
    // still offer to unlock in a state without that action.
    if (area != ActionArea::unlock)
        m_popover->hide();
    m_history->setVisible(m_historyAvailable);
    showSwitchState();
    updateConfirmTitle();
}

void ZEInfoFooterViewController::showSwitchState()
{
    (m_showingHistory ? m_historySegment : m_infoSegment)->setChecked(true);
    // The tooltip names the view a switch leads to, not the one on screen.
    m_history->setToolTip(qmLocalized(m_showingHistory ? QStringLiteral("info.showInfo") : QStringLiteral("info.showHistory")));
}

QString ZEInfoFooterViewController::confirmTitle() const
{
    if (!m_doc || !m_settings)
        return {};
    // Revision safety wins over Alt: a receipt with the payment panel and Alt held reads
    // "gobd.finalize" in mode 1 and "Confirm and Paid" in mode 0.
    if (m_settings->integerValue(QStringLiteral("sRevisionSafetyMode")) != 0)
        return qmLocalized(QStringLiteral("gobd.finalize"));
    if (m_showPayment && m_doc->qmReadIsReceipt() && m_optionKeyDown)
        return qmLocalized(QStringLiteral("Confirm and Paid"));
    return qmLocalized(QStringLiteral("Confirm and Next"));
}

void ZEInfoFooterViewController::updateConfirmTitle()
{
    m_confirm->setText(confirmTitle());
    // Settings are tested for null because a change of Alt also leads here, possibly before
    // setSettings(). The empty icon below removes the lock when the mode is off.
    const bool finalize = m_settings && m_settings->integerValue(QStringLiteral("sRevisionSafetyMode")) != 0;
    m_confirm->setIcon(finalize ? qmSymbol(QStringLiteral("lock.open.fill")) : QIcon());
}

void ZEInfoFooterViewController::setOptionKeyDown(bool down)
{
    // The filter sees the key events of the whole application, often the same one several times on
    // its way up the parents; only a real change rebuilds the title.
    if (down == m_optionKeyDown)
        return;
    m_optionKeyDown = down;
    updateConfirmTitle();
}

bool ZEInfoFooterViewController::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        bool alt = key->modifiers().testFlag(Qt::AltModifier);
        // The Alt key's own press reports the modifier only on some platforms.
        if (key->key() == Qt::Key_Alt)
            alt = event->type() == QEvent::KeyPress;
        setOptionKeyDown(alt);
        break;
    }
    // After a switch to another application with Alt held, the release goes there and never
    // arrives here, so Alt would seem stuck.
    case QEvent::ApplicationDeactivate:
        setOptionKeyDown(false);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ZEInfoFooterViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag pairs each installation with one removal.
    if (!m_filterInstalled && qApp) {
        qApp->installEventFilter(this);
        m_filterInstalled = true;
    }
}

void ZEInfoFooterViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_filterInstalled && qApp) {
        qApp->removeEventFilter(this);
        m_filterInstalled = false;
    }
    // Without the filter a release of Alt goes unseen, so the state is cleared; otherwise the next
    // confirm could pass true with no key held.
    setOptionKeyDown(false);
}
