#pragma once

// HTML, HTML text or a web address to PDF through an off-screen Qt WebEngine page: waits until the
// page has loaded and its remote images have arrived (at most 10 s), then prints it to A4 pages
// (1 cm margins, 2 cm on the left). Mail and other HTML from outside run with JavaScript off and no
// file access: only http(s) and data: requests leave the page.
//
// The page is printed as its document stands: a move to another page (a refresh or redirect the
// document asks for, a link) is refused for imported content, and for a web page wherever it would
// leave http(s). A page that shows nothing (no text, no picture) is no PDF: the converter answers
// nothing and failureReason() says why (it did not load, it timed out, or it is empty).
//
// Thread: performSync() must be called off the GUI thread (the converter may be made there); it
// does the web work on the GUI thread and blocks the caller at most 15 s. Called on the GUI thread
// it answers nothing at once. start() is the GUI thread's own, non-blocking form.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QTimer;
class QWebEnginePage;
class QWebEngineProfile;

class qmWebToPDF : public QObject
{
    Q_OBJECT
public:
    // What to load, and how.
    struct LoadAction {
        enum Kind { HTMLData, HTMLString, URL } kind = HTMLString;
        QByteArray data;
        QString html;
        QUrl url;
    };
    static LoadAction loadHTMLData(const QByteArray &data); // UTF-8 HTML bytes, JavaScript off
    static LoadAction loadHTMLString(const QString &html); // JavaScript off
    static LoadAction loadURL(const QUrl &url); // http(s) only; the page's scripts run

    static constexpr double timeoutSeconds = 10.0;
    static constexpr double imageCheckInterval = 0.5;

    qmWebToPDF();
    ~qmWebToPDF() override;

    // PDF bytes, or nothing (see the thread contract above).
    std::optional<QByteArray> performSync(const LoadAction &loadAction);
    // The same on the GUI thread without blocking: `done` gets the result (nothing on failure).
    void start(const LoadAction &loadAction, std::function<void(std::optional<QByteArray>)> done);
    // Why the last conversion gave nothing, as a text to show ("" after a PDF was made).
    QString failureReason() const { return m_failureReason; }

private:
    void startLoading(const LoadAction &loadAction);
    void checkImagesLoaded();
    void finishWithTimeout();
    void extractPDFAndFinish();
    void printToPdf();
    void stopAndCleanUp();
    void finished(std::optional<QByteArray> data);

    QWebEnginePage *m_page = nullptr;
    QWebEngineProfile *m_profile = nullptr;
    QTimer *m_imageCheckTimer = nullptr;
    QTimer *m_timeout = nullptr;
    QString m_tempFile;
    bool m_isFinished = false;
    bool m_remotePage = false;
    QString m_failureReason;
    QString m_pendingReason; // what is said when the page shows nothing
    std::function<void(std::optional<QByteArray>)> m_done;
};
