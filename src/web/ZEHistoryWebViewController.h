#pragma once

// The change-history screen's native side: route "#/history"; "updateHistory" {id} tells the page
// whose history to fetch ("GET_/history", from the history plugin it installs). The page's links:
// "openUrl" opens http, https and mailto addresses with the desktop's opener; a file URL of an
// existing file is shown in the file manager (never run: a record may name any file, a script or a
// .desktop entry among them); a missing file or a folder shows the missing-file alert with a short
// display path; anything else shows "history.urlDidNotOpen". "openAsset" opens a file of the
// screen's library (PDFs and pictures with their program, anything else in the file manager).
// GUI thread.

#include "web/VueBaseScreen.h"

#include <functional>

class ZEHistoryWebViewController : public VueBaseScreen
{
    Q_OBJECT
public:
    explicit ZEHistoryWebViewController(std::weak_ptr<ZEBelvoraLibrary> library = {}, QmDefaults *defaults = nullptr,
        QObject *parent = nullptr);
    ~ZEHistoryWebViewController() override;

    QString route() const override { return QStringLiteral("#/history"); }
    void setupWebView() override;

    // The document whose history is shown (its uid; empty: none) and the event for it.
    void setCurrentDocumentUid(const QString &uid) { m_uid = uid; }
    QString currentDocumentUid() const { return m_uid; }
    void emitCurrentHistory();

    struct LinkAction {
        enum class Kind { Open, Reveal, MissingFile, NotOpened } kind = Kind::NotOpened;
        QString target; // the URL to open, the file to reveal, or the alert's informative text
    };
    // What a link does (home: the user's home folder).
    static LinkAction linkAction(const QString &text, const QString &home);
    // The short form of a path for the alert: "iCloud Drive" + the rest after the cloud marker,
    // U+02DC + the rest below home, else the path.
    static QString displayPath(const QString &path, const QString &home);

    // What the actions do (tests replace them).
    struct Actions {
        std::function<bool(const QString &url)> open;
        std::function<void(const QString &path)> reveal;
        std::function<bool(const QString &path)> openFile;
        std::function<void(const QString &message, const QString &informative)> alert;
    };
    Actions actions;
    void openLink(const QString &text);
    void openAsset(const QString &assetUrl);

private:
    QString m_uid;
};
