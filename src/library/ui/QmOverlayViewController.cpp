#include "library/ui/QmOverlayViewController.h"

#include "foundation/AppInfo.h"
#include "library/QmLoadingStatus.h"
#include "uikit/ZELocalization.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

QWidget *qmMakeLoadingStatusView(QWidget *parent, QLabel **messageLabel, double spinnerScale)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(16);
    layout->addStretch();
    auto *spinner = new QProgressBar(box);
    spinner->setObjectName(QStringLiteral("spinner"));
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedWidth(int(120 * spinnerScale));
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *message = new QLabel(box);
    message->setObjectName(QStringLiteral("status"));
    message->setAlignment(Qt::AlignCenter);
    QFont font = message->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    message->setFont(font);
    message->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(message, 0, Qt::AlignHCenter);
    layout->addStretch();

    QmLoadingStatus &status = QmLoadingStatus::shared();
    message->setText(status.message());
    QObject::connect(&status, &QmLoadingStatus::messageChanged, message, &QLabel::setText);
    if (messageLabel)
        *messageLabel = message;
    return box;
}

QmOverlayViewController::QmOverlayViewController(QWidget *parent)
    : QmViewControllerBase(parent)
{
    setObjectName(QStringLiteral("loadingOverlay"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->addStretch();
    auto *title = new QLabel(qmLocalized(QStringLiteral("overlay.loading.title")), this);
    title->setObjectName(QStringLiteral("title"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(qmMakeLoadingStatusView(this, &m_message, 1.5), 0, Qt::AlignHCenter);
    auto *link = new QLabel(this);
    link->setObjectName(QStringLiteral("moreInfo"));
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(faqLoadUrl().toHtmlEscaped(),
                          qmLocalized(QStringLiteral("overlay.loading.moreInfo")).toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    link->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(link, 0, Qt::AlignHCenter);
    layout->addStretch();
}

QString QmOverlayViewController::message() const
{
    return m_message->text();
}

QString QmOverlayViewController::faqLoadUrl()
{
    return foundation::helpURL(QStringLiteral("faqload"));
}
