#include "library/ui/QmUnlockViewController.h"

#include "library/ui/QmOverlayViewController.h"
#include "platform/keyboard/QmKeyboardState.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

QmUnlockViewController::QmUnlockViewController(QWidget *parent)
    : QmViewControllerBase(parent)
{
    setObjectName(QStringLiteral("unlockForm"));
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);

    m_form = new QWidget(this);
    auto *layout = new QVBoxLayout(m_form);
    layout->setSpacing(24);
    layout->addStretch();
    auto *symbol = new QLabel(m_form);
    symbol->setPixmap(QIcon::fromTheme(
        QStringLiteral("dialog-password"), style()->standardIcon(QStyle::SP_MessageBoxInformation))
                          .pixmap(48, 48));
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *title = new QLabel(qmLocalized(QStringLiteral("unlock.title")), m_form);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *message = new QLabel(qmLocalized(QStringLiteral("unlock.message")), m_form);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setFixedWidth(300);
    message->setMinimumHeight(message->heightForWidth(300));
    layout->addWidget(message, 0, Qt::AlignHCenter);

    auto *fields = new QVBoxLayout;
    fields->setSpacing(8);
    m_password = new QLineEdit(m_form);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(qmLocalized(QStringLiteral("unlock.password")));
    m_password->setFixedWidth(280);
    m_password->installEventFilter(this);
    fields->addWidget(m_password, 0, Qt::AlignHCenter);
    m_capsLock = new QLabel(QStringLiteral("⇪ ") + qmLocalized(QStringLiteral("unlock.capsLockOn")), m_form);
    m_capsLock->setObjectName(QStringLiteral("capsLock"));
    m_capsLock->setStyleSheet(QStringLiteral("color: #e07000;"));
    m_capsLock->hide();
    fields->addWidget(m_capsLock, 0, Qt::AlignHCenter);
    m_error = new QLabel(m_form);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setStyleSheet(QStringLiteral("color: #d00000;"));
    m_error->hide();
    fields->addWidget(m_error, 0, Qt::AlignHCenter);
    layout->addLayout(fields);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch();
    m_cancel = new QPushButton(qmLocalized(QStringLiteral("unlock.cancel")), m_form);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    m_submit = new QPushButton(qmLocalized(QStringLiteral("unlock.submit")), m_form);
    m_submit->setObjectName(QStringLiteral("submit"));
    m_submit->setAutoDefault(false);
    buttons->addWidget(m_submit);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_spinner = new QProgressBar(m_form);
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedWidth(96);
    m_spinner->hide();
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addStretch();
    outer->addWidget(m_form);

    connect(m_password, &QLineEdit::returnPressed, this, &QmUnlockViewController::submit);
    connect(m_password, &QLineEdit::textChanged, this, &QmUnlockViewController::updateSubmitEnabled);
    connect(m_submit, &QPushButton::clicked, this, &QmUnlockViewController::submit);
    connect(m_cancel, &QPushButton::clicked, this, &QmUnlockViewController::cancel);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            updateCapsLockFromKeyboard();
    });
    updateSubmitEnabled();
}

QmUnlockViewController::~QmUnlockViewController()
{
    *m_alive = false;
}

QString QmUnlockViewController::errorMessage() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void QmUnlockViewController::updateSubmitEnabled()
{
    m_submit->setEnabled(!m_password->text().isEmpty() && !m_unlocking);
}

void QmUnlockViewController::submit()
{
    const QString password = m_password->text();
    if (password.isEmpty() || m_unlocking || m_succeeded || m_cancelled)
        return;
    m_unlocking = true;
    m_error->hide();
    m_error->clear();
    m_password->setEnabled(false);
    m_spinner->show();
    updateSubmitEnabled();

    // The handler is copied here: the worker never reads the form, which may be gone by then.
    auto handler = onUnlock;
    QPointer<QmUnlockViewController> self(this);
    std::shared_ptr<bool> alive = m_alive;
    QThreadPool::globalInstance()->start([handler, password, self, alive] {
        const bool unlocked = handler ? handler(password) : false;
        QMetaObject::invokeMethod(
            qApp,
            [self, alive, unlocked] {
                if (*alive && self)
                    self->finishAttempt(unlocked);
            },
            Qt::QueuedConnection);
    });
}

void QmUnlockViewController::finishAttempt(bool unlocked)
{
    m_unlocking = false;
    m_spinner->hide();
    if (m_cancelled)
        return; // the user gave up while it ran; the opening is closing already
    if (unlocked) {
        m_succeeded = true;
        m_form->hide();
        m_loading = qmMakeLoadingStatusView(this, nullptr, 1.5);
        layout()->addWidget(m_loading);
    } else {
        const QString wrong = ZELocalization::localizedString(QStringLiteral("unlock.wrongPassword"));
        if (!wrong.isEmpty()) {
            m_error->setText(wrong);
            m_error->show();
        }
        m_password->setEnabled(true);
        m_password->clear();
        m_password->setFocus(Qt::OtherFocusReason);
        updateSubmitEnabled();
    }
    Q_EMIT attemptFinished(unlocked);
}

void QmUnlockViewController::cancel()
{
    if (m_cancelled || m_succeeded)
        return;
    m_cancelled = true;
    if (onCancel)
        onCancel();
}

void QmUnlockViewController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancel();
        event->accept();
        return;
    }
    QmViewControllerBase::keyPressEvent(event);
}

bool QmUnlockViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_password && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const auto caps = QmKeyboardState::capsLockFromKeyEvent(
            key->nativeScanCode(), key->nativeVirtualKey(), key->nativeModifiers());
        if (caps)
            setCapsLockOn(*caps);
    }
    return QmViewControllerBase::eventFilter(watched, event);
}

void QmUnlockViewController::showEvent(QShowEvent *event)
{
    QmViewControllerBase::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // A moment after the form appears (the window has taken the keyboard by then).
    QTimer::singleShot(200, this, [this] {
        if (m_password->isEnabled())
            m_password->setFocus(Qt::OtherFocusReason);
        updateCapsLockFromKeyboard();
    });
}

void QmUnlockViewController::updateCapsLockFromKeyboard()
{
    if (const auto caps = QmKeyboardState::capsLockState())
        setCapsLockOn(*caps);
}

void QmUnlockViewController::setCapsLockOn(bool on)
{
    m_capsLockOn = on;
    m_capsLock->setVisible(on && !m_succeeded);
}
