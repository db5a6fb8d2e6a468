#include "library/ui/ZEPlaceholderViewController.h"

#include "foundation/AppInfo.h"
#include "uikit/ZELocalization.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

ZEPlaceholderViewController::ZEPlaceholderViewController(QWidget *parent, QObject *library)
    : QmViewController(parent, library)
{
    setObjectName(QStringLiteral("placeholder"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(2);
    m_text = new QLabel(qmLocalized(QStringLiteral("placeholder.title")), this);
    m_text->setObjectName(QStringLiteral("placeholderTitle"));
    QFont big = m_text->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    m_text->setFont(big);
    m_text->setAlignment(Qt::AlignCenter);
    m_subline = new QLabel(qmLocalized(QStringLiteral("placeholder.subline")), this);
    m_subline->setAlignment(Qt::AlignCenter);
    m_subline->setWordWrap(true);
    m_subline->setForegroundRole(QPalette::PlaceholderText);
    auto *help = new QPushButton(qmLocalized(QStringLiteral("placeholder.help")), this);
    m_help = help;
    help->setFlat(true);
    help->setCursor(Qt::PointingHandCursor);
    connect(help, &QPushButton::clicked, this, [this] { doOpenHelpPage(nullptr); });
    layout->addWidget(m_text);
    layout->addSpacing(6);
    layout->addWidget(m_subline);
    layout->addSpacing(12);
    layout->addWidget(help, 0, Qt::AlignHCenter);
    layout->addStretch(3);
}

void ZEPlaceholderViewController::setLibraryEmpty(bool empty)
{
    m_text->setText(qmLocalized(empty ? QStringLiteral("placeholder.title") : QStringLiteral("placeholder.emptyView.title")));
    m_subline->setText(
        qmLocalized(empty ? QStringLiteral("placeholder.subline") : QStringLiteral("placeholder.emptyView.subline")));
    m_help->setVisible(empty);
}

QUrl ZEPlaceholderViewController::helpPageUrl()
{
    return QUrl(foundation::helpURL(QStringLiteral("import")));
}

void ZEPlaceholderViewController::doOpenHelpPage(QObject *)
{
    const QUrl url = helpPageUrl();
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}
