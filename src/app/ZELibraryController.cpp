#include "ZELibraryController.h"

#include "QmSampleLibrary.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/QmUnlockViewController.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>

#include <condition_variable>
#include <mutex>

namespace
{

// Bridges the password form, which tries each password on a worker and waits for the answer, to
// an opening that asks for passwords one at a time and checks them itself.
struct PasswordExchange {
    std::mutex lock;
    std::condition_variable answered;
    std::optional<bool> verdict; // of the password handed over last
    void answer(bool right)
    {
        std::lock_guard guard(lock);
        verdict = right;
        answered.notify_all();
    }
    bool waitForVerdict()
    {
        std::unique_lock guard(lock);
        answered.wait(guard, [this] { return verdict.has_value(); });
        const bool right = *verdict;
        verdict.reset();
        return right;
    }
};

} // namespace

ZELibraryController::ZELibraryController(QObject *parent)
    : QObject(parent)
{
}

ZELibraryController::~ZELibraryController()
{
    if (m_library)
        closeLibrary(false);
}

bool ZELibraryController::openLibrary(const QString &path, bool fillSample, std::exception_ptr *failure)
{
    if (m_library && !closeLibrary(true))
        return false;
    auto library = ZEBelvoraLibrary::make();
    m_library = library;
    auto *controller = new ZEBelvoraWindowController(library, this);
    m_windowController = controller;
    ZEBelvoraWindow *window = controller->belvoraWindow();
    connect(window, &ZEBelvoraWindow::windowDidClose, this, [this, controller] {
        if (controller != m_windowController)
            return;
        tearDown();
        Q_EMIT libraryWindowClosed();
    });
    QMenu *menu = controller->libraryMenu();
    menu->addSeparator();
    menu->addAction(
            qmLocalized(QStringLiteral("library.menu.open")), this, &ZELibraryController::doOpenDocument)
        ->setShortcut(QKeySequence::Open);
    menu->addAction(qmLocalized(QStringLiteral("library.menu.close")), window, &QWidget::close)
        ->setShortcut(QKeySequence::Close);
    menu->addAction(qmLocalized(QStringLiteral("library.menu.quit")), qApp, &QApplication::closeAllWindows)
        ->setShortcut(QKeySequence::Quit);
    window->show();

    // The form lives in the window's overlay; each password goes to the opening in turn.
    auto exchange = std::make_shared<PasswordExchange>();
    QPointer<QmUnlockViewController> form;
    bool cancelled = false;
    QString typed;
    QEventLoop waitForPassword;
    int lastAttempt = 0;
    const auto provider = [&](int attempt) -> std::optional<QString> {
        if (attempt > 1 && lastAttempt == attempt - 1)
            exchange->answer(false); // the password before was wrong
        lastAttempt = attempt;
        if (!form) {
            qmLog().info(QStringLiteral("#startup Show password overlay"));
            form = new QmUnlockViewController;
            form->onUnlock = [exchange, &typed, &waitForPassword](const QString &password) {
                QMetaObject::invokeMethod(&waitForPassword, [&typed, &waitForPassword, password] {
                    typed = password;
                    waitForPassword.exit(0);
                });
                return exchange->waitForVerdict();
            };
            form->onCancel = [&waitForPassword, exchange] {
                qmLog().user(QStringLiteral("Library unlock cancelled by user"));
                waitForPassword.exit(1);
                exchange->answer(false);
            };
            controller->showInOverlay(form);
        }
        if (waitForPassword.exec(QEventLoop::AllEvents) != 0) {
            cancelled = true;
            return std::nullopt;
        }
        return typed;
    };
    try {
        library->open(QUrl::fromLocalFile(path), provider);
        if (lastAttempt > 0)
            exchange->answer(true);
    } catch (const std::exception &error) {
        if (lastAttempt > 0 && !cancelled)
            exchange->answer(false);
        const auto *read = dynamic_cast<const DocumentReadException *>(&error);
        // A cancelled password and an unreadable format end without an alert.
        if (!cancelled && failure)
            *failure = std::current_exception();
        else if (!cancelled && !(read && read->readError() == DocumentReadError::invalidFormat))
            qmShowErrorAlert(error);
        else
            qmLog().info(QStringLiteral("#lib open ended: %1").arg(QString::fromUtf8(error.what())));
        tearDown();
        return false;
    }
    if (fillSample) {
        connect(library.get(), &ZEBelvoraLibrary::stateChanged, library.get(),
            [raw = library.get()](LibraryState state) {
                if (state == LibraryState::ready)
                    qmFillSampleLibrary(raw->moc());
            });
    }
    return true;
}

void ZELibraryController::doOpenDocument()
{
    if (m_windowController && m_windowController->window())
        m_windowController->window()->commitEditing();
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (start.isEmpty())
        start = QDir::home().filePath(QStringLiteral("Documents"));
    const QString path
        = QFileDialog::getExistingDirectory(m_windowController ? m_windowController->window() : nullptr,
            qmLocalized(QStringLiteral("library.menu.open")), start, QFileDialog::ShowDirsOnly);
    if (path.isEmpty())
        return;
    if (!QFileInfo(QDir(path).filePath(QStringLiteral("info.json"))).isFile()) {
        qmLog().info(QStringLiteral("#lib no library at %1").arg(path));
        return;
    }
    openLibrary(path);
}

bool ZELibraryController::closeLibrary(bool refusable)
{
    if (!m_library)
        return true;
    if (m_windowController && !m_windowController->saveBeforeClose(refusable))
        return false;
    tearDown();
    return true;
}

void ZELibraryController::tearDown()
{
    if (m_closing)
        return;
    m_closing = true;
    const auto library = std::move(m_library);
    m_library.reset();
    if (m_windowController) {
        m_windowController->prepareClose();
        if (ZEBelvoraWindow *window = m_windowController->belvoraWindow()) {
            window->shouldClose = nullptr;
        }
    }
    if (library && library->libraryState() != LibraryState::closed)
        library->close();
    if (m_windowController)
        m_windowController->deleteLater();
    m_windowController = nullptr;
    m_closing = false;
}
