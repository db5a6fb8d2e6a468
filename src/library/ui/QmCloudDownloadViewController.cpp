/*
 * Runs the download sheet as a small one-way state machine: idle, running, ended. startDownload()
 * scans, requests each file and enters poll(), which rearms a single-shot timer until no file is
 * pending or the time is up. finish() and cancelDownload() are the two ways out; both set m_ended,
 * so whichever comes first shuts out the other, and one controller reports at most one result. The
 * callbacks must be set before startDownload(), which can call onComplete before it returns.
 */
#include "library/ui/QmCloudDownloadViewController.h"

#include "foundation/QmLogger.h"
#include "platform/cloud/QmCloudDownloadScan.h"
#include "uikit/ZELocalization.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

QmCloudDownloadViewController::QmCloudDownloadViewController(
    std::shared_ptr<QmCloudItems> items, QWidget *parent)
    : QmViewControllerBase(parent)
    , m_items(items ? std::move(items) : QmCloudItems::shared())
{
    setObjectName(QStringLiteral("downloadSheet"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(24);
    layout->addStretch();
    auto *symbol = new QLabel(this);
    symbol->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(48, 48));
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *title = new QLabel(qmLocalized(QStringLiteral("icloud.download.title")), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *message = new QLabel(qmLocalized(QStringLiteral("icloud.download.message")), this);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setFixedWidth(300);
    // Reserves the height the wrapped text needs at the fixed width of 300, so the layout cannot
    // squeeze lines away.
    message->setMinimumHeight(message->heightForWidth(300));
    layout->addWidget(message, 0, Qt::AlignHCenter);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(280);
    layout->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("progress"));
    layout->addWidget(m_text, 0, Qt::AlignHCenter);
    m_cancel = new QPushButton(qmLocalized(QStringLiteral("icloud.download.cancel")), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    layout->addStretch();
    connect(m_cancel, &QPushButton::clicked, this, &QmCloudDownloadViewController::cancelDownload);
    m_timer = new QTimer(this);
    // Single shot: poll() starts the next wait itself at its end, so passes never overlap however
    // long one takes.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QmCloudDownloadViewController::poll);
    updateView();
}

QString QmCloudDownloadViewController::progressText() const
{
    if (m_progress.totalFiles < 1)
        return qmLocalized(QStringLiteral("icloud.download.scanning"));
    // The lowest-numbered placeholder of the localized text takes the downloaded count, the next
    // one the total.
    return qmLocalized(QStringLiteral("icloud.download.progress"))
        .arg(m_progress.downloadedFiles)
        .arg(m_progress.totalFiles);
}

void QmCloudDownloadViewController::updateView()
{
    if (m_progress.totalFiles < 1) {
        // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a share, which
        // fits while the total is unknown.
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, int(m_progress.totalFiles));
        m_bar->setValue(int(m_progress.downloadedFiles));
    }
    m_text->setText(progressText());
}

void QmCloudDownloadViewController::startDownload(const QString &folder)
{
    // m_ended is never reset, so a finished or cancelled controller cannot be started again, even
    // when the cancel came before the first start.
    if (m_running || m_ended || m_progress.isCancelled)
        return;
    // Must be set before poll() is called, which returns at once while it is false.
    m_running = true;
    qmLog().info(QStringLiteral("#icloud Scanning for files to download at %1").arg(folder));
    m_files = qmCollectFilesNeedingDownload(
        folder, *m_items, excludedDirectories, [this] { return m_progress.isCancelled; });
    m_progress.totalFiles = m_files.size();
    if (m_files.isEmpty()) {
        qmLog().info(QStringLiteral("#icloud No files need downloading"));
        // Nothing to wait for: onComplete runs inside this call, without a timer pass.
        finish(true);
        return;
    }
    qmLog().info(QStringLiteral("#icloud Found %1 files to download").arg(m_files.size()));
    for (const QString &file : std::as_const(m_files)) {
        QmCloudError ignored; // a refused request leaves the file pending until the time-out
        m_items->startDownloading(file, &ignored);
    }
    qmLog().info(QStringLiteral("#icloud Started all downloads, waiting for completion"));
    // m_files stays whole as the base of the count; only m_pending shrinks.
    m_pending = m_files;
    m_started.start();
    updateView();
    poll(); // the first check comes straight after the requests
}

void QmCloudDownloadViewController::poll()
{
    if (!m_running || m_progress.isCancelled)
        return;
    // Tested before the time-out, so a list emptied by the previous pass ends as complete even if
    // the limit has passed meanwhile.
    if (m_pending.isEmpty()) {
        qmLog().info(QStringLiteral("#icloud All downloads complete"));
        finish(true);
        return;
    }
    if (m_started.elapsed() >= timeout.count()) {
        qmLog().warning(QStringLiteral("#icloud Timeout: %1 files still pending").arg(m_pending.size()));
        qmLog().info(QStringLiteral("#icloud All downloads complete"));
        finish(true);
        return;
    }
    const qsizetype before = m_pending.size();
    m_pending.removeIf([this](const QString &file) {
        QmCloudError error;
        const auto state = m_items->itemState(file, &error);
        // A file whose state cannot be read counts as not current: it stays pending and is asked
        // about again in the next pass.
        return state && state->status == QmCloudDownloadStatus::current;
    });
    if (m_pending.size() != before) {
        // Derived from what is left, not counted up: with 3 files and 1 still pending it is 3 - 1
        // = 2, and the bar shows 2 of 3.
        m_progress.downloadedFiles = m_files.size() - m_pending.size();
        qmLog().debug(QStringLiteral("#icloud Progress: %1/%2 files downloaded")
                          .arg(m_progress.downloadedFiles)
                          .arg(m_files.size()));
        updateView();
    }
    // Every pass ends with a wait, the one that emptied the list too.
    m_timer->start(pollInterval);
}

void QmCloudDownloadViewController::finish(bool completed)
{
    if (m_ended)
        return;
    // The state is settled before the callback, so a cancelDownload() or finish() called from
    // within onComplete does nothing.
    m_ended = true;
    m_running = false;
    m_timer->stop();
    if (completed && !m_progress.isCancelled && onComplete)
        onComplete();
}

void QmCloudDownloadViewController::cancelDownload()
{
    if (m_progress.isCancelled || m_ended)
        return; // once only; after completion the opening goes on
    qmLog().user(QStringLiteral("iCloud download cancelled by user"));
    qmLog().info(QStringLiteral("#icloud Download cancelled by user"));
    // Flags and timer are settled before onCancel runs, so no later pass can report completion.
    // This ends only the waiting; requests already handed to the provider are not withdrawn here.
    m_progress.isCancelled = true;
    m_ended = true;
    m_running = false;
    m_timer->stop();
    if (onCancel)
        onCancel();
}

void QmCloudDownloadViewController::keyPressEvent(QKeyEvent *event)
{
    // Only a plain Escape cancels; with a modifier such as Shift it goes to the base class. The
    // event is accepted even when the download has already ended and the cancel does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelDownload();
        event->accept();
        return;
    }
    QmViewControllerBase::keyPressEvent(event);
}
