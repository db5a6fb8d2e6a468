#include "ZELibraryController.h"

#include "QmLibraryCreateActions.h"

#include "QmSampleLibrary.h"

#include "export/ui/ZEExportUi.h"
#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>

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
    try {
        // Only checks the package; the next step is queued and runs once the window exists.
        library->read(QUrl::fromLocalFile(path));
    } catch (const std::exception &error) {
        library->close();
        const auto *read = dynamic_cast<const DocumentReadException *>(&error);
        // A cancelled migration question and a folder of another kind end without an alert.
        if (dynamic_cast<const QmUserCancelledError *>(&error)
            || (read && read->readError() == DocumentReadError::invalidFormat))
            qmLog().info(QStringLiteral("#lib not opened: %1").arg(QString::fromUtf8(error.what())));
        else if (failure)
            *failure = std::current_exception();
        else
            qmShowErrorAlert(error);
        return false;
    }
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
    qmAddExportMenuItem(menu, library.get(), window);
    menu->addSeparator();
    qmAddLibraryCreateActions(menu, this);
    menu->addSeparator();
    menu->addAction(
            qmLocalized(QStringLiteral("library.menu.open")), this, &ZELibraryController::doOpenDocument)
        ->setShortcut(QKeySequence::Open);
    menu->addAction(qmLocalized(QStringLiteral("library.menu.close")), window, &QWidget::close)
        ->setShortcut(QKeySequence::Close);
    menu->addAction(qmLocalized(QStringLiteral("library.menu.quit")), qApp, &QApplication::closeAllWindows)
        ->setShortcut(QKeySequence::Quit);
    window->show();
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
