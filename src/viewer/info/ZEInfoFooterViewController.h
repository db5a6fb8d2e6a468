#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class DocumentSchema;
class QFrame;
class QHBoxLayout;
class QmManagedObjectContext;
class QProgressBar;
class QPushButton;
class QToolButton;
class SettingsSchema;
struct QmObjectsDidChange;

// The fixed strip under the info sidebar's panels: the one action that ends the review of a
// document, and the switch between panels and change history. It changes no document itself; every
// action goes to the sidebar through a callback.
//
// Action area, the first that holds: the document is busy -> a progress bar; confirmed in a
// revision-safe library (locked) -> the unlock button, which opens a popup with the warning and the
// button that really unlocks; confirmed -> nothing; otherwise the confirm button ("gobd.finalize"
// in a revision-safe library, else "Confirm and Paid" while Alt is held on a plain receipt with the
// payment panel shown, else "Confirm and Next"). Pressing confirm passes whether Alt is held, and
// only that. The footer follows the document and the settings record live (their context's
// changes) and watches Alt through an application event filter while it is shown.
// The history switch (two segments: panels and history, the shown one down) shows only when a
// history screen exists (setHistoryAvailable).
// GUI thread only.
class ZEInfoFooterViewController : public QWidget
{
    Q_OBJECT

public:
    enum class ActionArea { none, busy, unlock, empty, confirm };

    explicit ZEInfoFooterViewController(QWidget *parent = nullptr);
    ~ZEInfoFooterViewController() override;

    void setDoc(DocumentSchema *doc);
    void setSettings(SettingsSchema *settings);
    void setShowPayment(bool on) { m_showPayment = on; }
    void setShowingHistory(bool on) { m_showingHistory = on; }
    void setHistoryAvailable(bool on) { m_historyAvailable = on; }
    DocumentSchema *doc() const { return m_doc; }

    std::function<void(bool paid)> onConfirm;
    std::function<void()> onUnlock;
    std::function<void()> onToggleHistory;

    // Rebuilds the strip from the fields; without document or settings it keeps what it shows.
    void refreshFooter();

    ActionArea actionArea() const { return m_area; }
    QString confirmTitle() const;
    bool optionKeyDown() const { return m_optionKeyDown; }
    QPushButton *confirmButton() const { return m_confirm; }
    QToolButton *unlockButton() const { return m_unlock; }
    QFrame *unlockPopover() const { return m_popover; }
    QPushButton *popoverUnlockButton() const { return m_popoverUnlock; }
    // The switch and its two segments (panels, history).
    QFrame *historySwitch() const { return m_history; }
    QToolButton *historySegment(bool history) const { return history ? m_historySegment : m_infoSegment; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void contextChanged(const QmObjectsDidChange &changes);
    void setOptionKeyDown(bool down);
    void updateConfirmTitle();
    void showSwitchState();

    DocumentSchema *m_doc = nullptr;
    SettingsSchema *m_settings = nullptr;
    QPointer<QmManagedObjectContext> m_moc;
    QMetaObject::Connection m_observation;
    bool m_showPayment = false;
    bool m_showingHistory = false;
    bool m_historyAvailable = false;
    bool m_optionKeyDown = false;
    bool m_filterInstalled = false;
    ActionArea m_area = ActionArea::none;
    QHBoxLayout *m_row = nullptr;
    QProgressBar *m_busy = nullptr;
    QToolButton *m_unlock = nullptr;
    QWidget *m_empty = nullptr;
    QPushButton *m_confirm = nullptr;
    QFrame *m_history = nullptr;
    QToolButton *m_infoSegment = nullptr;
    QToolButton *m_historySegment = nullptr;
    QFrame *m_popover = nullptr;
    QPushButton *m_popoverUnlock = nullptr;
};
