#pragma once

// The About window: icon, name, version (a button that copies it), copyright, and links to the
// privacy policy and terms of service on the product's site (foundation::siteAddress()).
// A fixed 400 x 400 dialog titled "About", made once per run and shown again on each use.
//
// Thread: GUI thread.

#include <QDialog>
#include <QUrl>

class QmAboutWindow : public QDialog
{
    Q_OBJECT
public:
    // Shows the one window (made on first use), centred, in front and active.
    static void showAboutWindow();
    static QmAboutWindow *existingWindow();

    // "Unknown" for a missing part.
    static QString versionLabel(const QString &shortVersion, const QString &build); // "Version 2.4 (512)"
    static QString copiedVersion(const QString &shortVersion, const QString &build); // "Version 2.4+512"
    static QUrl privacyURL();
    static QUrl termsURL();

    // Copies copiedVersion() of this program to the clipboard (the version button).
    void copyVersion();

private:
    QmAboutWindow();
};
