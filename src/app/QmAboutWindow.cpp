/*
 * Builds the About window, its texts and its links. A static guarded pointer holds the window
 * between uses, so showing it again only places it anew and brings it to the front. The
 * constructor fills the layout from top to bottom with untranslated keys and translates them in
 * one pass at its end. The version button shows one format and copies another, both made from the
 * same two values.
 */
#include "QmAboutWindow.h"

#include "foundation/AppInfo.h"
#include "foundation/QmURL.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace
{
// Returned by reference so that showAboutWindow() can fill it. The QPointer turns null by itself
// if the window is ever deleted, and the next use then makes a new one.
QPointer<QmAboutWindow> &slot()
{
    static QPointer<QmAboutWindow> window;
    return window;
}

QString orUnknown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("Unknown") : value;
}

QPushButton *linkButton(const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(key, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; text-decoration: underline; }"));
    return button;
}
} // namespace

QString QmAboutWindow::versionLabel(const QString &shortVersion, const QString &build)
{
    return qmLocalizedFormat(QStringLiteral("Version %@ (%@)"), { orUnknown(shortVersion), orUnknown(build) });
}

QString QmAboutWindow::copiedVersion(const QString &shortVersion, const QString &build)
{
    // Both values go in with one arg() call, so a mark such as %2 inside the first is not replaced
    // by the second.
    return QStringLiteral("Version %1+%2").arg(orUnknown(shortVersion), orUnknown(build));
}

QUrl QmAboutWindow::privacyURL()
{
    // The path is appended as is, so the site address has to come without a slash at its end.
    return QUrl(foundation::siteAddress() + QStringLiteral("/privacy?ref=app"));
}

QUrl QmAboutWindow::termsURL()
{
    return QUrl(foundation::siteAddress() + QStringLiteral("/license?ref=app"));
}

// Does not make the window: null before the first use, and a closed one is still returned.
QmAboutWindow *QmAboutWindow::existingWindow()
{
    return slot().data();
}

void QmAboutWindow::showAboutWindow()
{
    if (!slot())
        slot() = new QmAboutWindow;
    QmAboutWindow *window = slot();
    // rect() starts at 0,0, so its centre is half the window's size. On a free area of 1920 x 1040
    // at 0,0 the centres are 959,519 and 199,199, and the window moves to 760,320.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
}

QmAboutWindow::QmAboutWindow()
{
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(400, 400);
    // Closing only hides it; the window is shown again on the next use.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    const QIcon appIcon = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                                               : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto *name = new QLabel(QStringLiteral("Belvora"), this);
    QFont large = name->font();
    large.setPointSizeF(large.pointSizeF() * 2.0);
    large.setBold(true);
    name->setFont(large);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    layout->addSpacing(4);

    auto *version = new QPushButton(versionLabel(appShortVersion(), appBuildVersion()), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setFlat(true);
    QFont semibold = version->font();
    semibold.setWeight(QFont::DemiBold);
    version->setFont(semibold);
    connect(version, &QPushButton::clicked, this, &QmAboutWindow::copyVersion);
    layout->addWidget(version, 0, Qt::AlignHCenter);

    auto *copyright = new QLabel(QStringLiteral("about.copyright"), this);
    copyright->setAlignment(Qt::AlignCenter);
    copyright->setWordWrap(true);
    layout->addWidget(copyright);
    layout->addStretch();

    auto *links = new QHBoxLayout;
    links->addStretch();
    QPushButton *privacy = linkButton(QStringLiteral("Privacy Policy"), this);
    connect(privacy, &QPushButton::clicked, this, [] { openURL(privacyURL().toString()); });
    links->addWidget(privacy);
    links->addWidget(new QLabel(QStringLiteral(" | "), this));
    QPushButton *terms = linkButton(QStringLiteral("Terms of Service"), this);
    connect(terms, &QPushButton::clicked, this, [] { openURL(termsURL().toString()); });
    links->addWidget(terms);
    links->addStretch();
    layout->addLayout(links);

    // Texts are keys, translated like an interface file's marked view (the title is fixed).
    const QString title = windowTitle();
    // Runs after the last widget is added, as a later one would keep its bare key. The title is
    // saved before and set again after, so the pass cannot change it.
    ZELocalization::setLocalizeName(this);
    setWindowTitle(title);
}

void QmAboutWindow::copyVersion()
{
    QGuiApplication::clipboard()->setText(copiedVersion(appShortVersion(), appBuildVersion()));
}
