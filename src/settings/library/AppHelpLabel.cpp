#include "settings/library/AppHelpLabel.h"

#include "foundation/AppInfo.h"
#include "uikit/ZELocalization.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

QIcon qmSymbolIcon(const QString &symbol)
{
    struct Entry {
        const char *theme;
        QStyle::StandardPixmap fallback;
    };
    static const QHash<QString, Entry> table = {
        { QStringLiteral("gearshape"), { "preferences-system", QStyle::SP_FileDialogDetailedView } },
        { QStringLiteral("list.bullet"), { "view-list-details", QStyle::SP_FileDialogListView } },
        { QStringLiteral("folder"), { "folder", QStyle::SP_DirIcon } },
        { QStringLiteral("banknote"), { "wallet-open", QStyle::SP_DriveHDIcon } },
        { QStringLiteral("doc.text"), { "text-x-generic", QStyle::SP_FileIcon } },
        { QStringLiteral("list.bullet.clipboard"), { "utilities-log-viewer", QStyle::SP_FileDialogContentsView } },
        { QStringLiteral("questionmark.circle"), { "help-contents", QStyle::SP_TitleBarContextHelpButton } },
        { QStringLiteral("xmark.circle"), { "edit-delete", QStyle::SP_DialogCloseButton } },
        { QStringLiteral("plus.circle"), { "list-add", QStyle::SP_DialogYesButton } },
        { QStringLiteral("info.circle"), { "dialog-information", QStyle::SP_MessageBoxInformation } },
        { QStringLiteral("exclamationmark.triangle"), { "dialog-warning", QStyle::SP_MessageBoxWarning } },
        { QStringLiteral("checkmark.shield"), { "security-high", QStyle::SP_DialogApplyButton } },
        { QStringLiteral("envelope"), { "mail-send", QStyle::SP_DialogHelpButton } },
        { QStringLiteral("trash"), { "edit-delete", QStyle::SP_TrashIcon } },
        { QStringLiteral("text.viewfinder"), { "scanner", QStyle::SP_FileDialogContentsView } },
        { QStringLiteral("arrow.counterclockwise"), { "edit-undo", QStyle::SP_BrowserReload } },
    };
    const auto it = table.constFind(symbol);
    if (it == table.constEnd())
        return QIcon();
    const QIcon fallback = QApplication::style()->standardIcon(it->fallback);
    return QIcon::fromTheme(QString::fromLatin1(it->theme), fallback);
}

namespace
{
std::function<void(const QUrl &)> &openHandler()
{
    static std::function<void(const QUrl &)> handler;
    return handler;
}
} // namespace

void AppHelpLabel::setOpenURLHandler(std::function<void(const QUrl &)> handler)
{
    openHandler() = std::move(handler);
}

AppHelpLabel::AppHelpLabel(const QString &text, const QUrl &url, QWidget *parent, bool showsSymbol, bool semibold)
    : QWidget(parent)
    , m_url(url)
    , m_text(new QLabel(text, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_text);
    if (semibold) {
        QFont font = m_text->font();
        font.setWeight(QFont::DemiBold);
        m_text->setFont(font);
    }
    if (showsSymbol) {
        m_symbol = new QLabel(this);
        const int size = m_text->fontMetrics().height();
        m_symbol->setPixmap(qmSymbolIcon(QStringLiteral("questionmark.circle")).pixmap(size, size));
        m_symbol->setGraphicsEffect(new QGraphicsOpacityEffect(m_symbol));
        layout->addWidget(m_symbol);
    }
    layout->addStretch(0);
    setCursor(Qt::PointingHandCursor);
    setToolTip(url.toString());
    setHovering(false);
}

QString AppHelpLabel::text() const
{
    return m_text->text();
}

qreal AppHelpLabel::symbolOpacity() const
{
    if (!m_symbol)
        return 0;
    return static_cast<QGraphicsOpacityEffect *>(m_symbol->graphicsEffect())->opacity();
}

void AppHelpLabel::setHovering(bool hovering)
{
    // Without a topic of its own the title never lights up.
    m_hovering = hovering && m_symbol;
    if (m_symbol)
        static_cast<QGraphicsOpacityEffect *>(m_symbol->graphicsEffect())->setOpacity(m_hovering ? 1.0 : 0.25);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText,
        m_hovering ? QWidget::palette().color(QPalette::Highlight) : QWidget::palette().color(QPalette::WindowText));
    m_text->setPalette(palette);
}

void AppHelpLabel::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void AppHelpLabel::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void AppHelpLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        if (openHandler())
            openHandler()(m_url);
        else
            QDesktopServices::openUrl(m_url);
    }
    QWidget::mouseReleaseEvent(event);
}

AppHelpSection::AppHelpSection(const QString &titleKey, const QString &anchor, bool hasSection, QWidget *parent)
    : QWidget(parent)
    , m_header(new AppHelpLabel(qmLocalized(titleKey), QUrl(foundation::helpURL(anchor)), this, hasSection, true))
    , m_form(new QFormLayout)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(m_header);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addLayout(m_form);
}

AppHelpLabel *AppHelpSection::addRow(const QString &labelKey, const QString &anchor, QWidget *control)
{
    auto *label = new AppHelpLabel(qmLocalized(labelKey), QUrl(foundation::helpURL(anchor)), this);
    m_form->addRow(label, control);
    return label;
}

void AppHelpSection::addWidget(QWidget *widget)
{
    m_form->addRow(widget);
}
