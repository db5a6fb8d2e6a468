#include "SupportFormView.h"

#include "SupportFormPresenter.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmError.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "foundation/VelKit.h"
#include "uikit/ZELocalization.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
QLabel *sectionLabel(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(qmLocalized(key), parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

QIcon symbolIcon(const QString &symbol)
{
    return QIcon::fromTheme(supportIconName(symbol));
}

// A row that opens its attachment on a double click.
class AttachmentRow : public QFrame
{
public:
    std::function<void()> onDoubleClick;
    using QFrame::QFrame;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (onDoubleClick)
            onDoubleClick();
        event->accept();
    }
};
} // namespace

SupportFormView::SupportFormView(const SupportFormConfig &config, QmDefaults &defaults, QWidget *parent)
    : QDialog(parent)
    , m_config(config)
    , m_defaults(defaults)
{
    setAcceptDrops(true);
    setMinimumSize(520, 480);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // The form.
    auto *formPage = new QWidget(m_pages);
    auto *formLayout = new QVBoxLayout(formPage);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    auto *scroll = new QScrollArea(formPage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    const auto field = [&](const QString &label, const QString &placeholder) {
        auto *box = new QVBoxLayout;
        box->setSpacing(4);
        box->addWidget(sectionLabel(label, content));
        auto *edit = new QLineEdit(content);
        edit->setPlaceholderText(qmLocalized(placeholder));
        box->addWidget(edit);
        column->addLayout(box);
        return edit;
    };
    m_email = field(QStringLiteral("support.form.email"), QStringLiteral("support.form.email.placeholder"));
    m_name = field(QStringLiteral("support.form.name"), QStringLiteral("support.form.name.placeholder"));

    auto *messageBox = new QVBoxLayout;
    messageBox->setSpacing(4);
    messageBox->addWidget(sectionLabel(QStringLiteral("support.form.message"), content));
    if (!m_config.messageHint.isEmpty()) {
        m_hint = new QLabel(m_config.messageHint.trimmed(), content);
        m_hint->setWordWrap(true);
        m_hint->setStyleSheet(QStringLiteral(
            "QLabel { color: #c26a00; background: rgba(255, 149, 0, 0.1); border-radius: 6px; padding: 10px; }"));
        messageBox->addWidget(m_hint);
    }
    m_message = new QPlainTextEdit(content);
    m_message->setMinimumHeight(120);
    messageBox->addWidget(m_message);
    column->addLayout(messageBox);

    auto *attachmentBox = new QVBoxLayout;
    attachmentBox->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->addWidget(sectionLabel(QStringLiteral("support.form.attachments"), content));
    header->addStretch();
    for (const SupportAttachmentAction &action : m_config.attachmentActions) {
        auto *button = new QToolButton(content);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(symbolIcon(action.icon));
        button->setText(action.title);
        connect(button, &QToolButton::clicked, this, [this, action] { runAction(action); });
        header->addWidget(button);
    }
    auto *add = new QToolButton(content);
    add->setAutoRaise(true);
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setIcon(symbolIcon(QStringLiteral("plus")));
    add->setText(qmLocalized(QStringLiteral("support.form.attachments.add")));
    connect(add, &QToolButton::clicked, this, &SupportFormView::addFiles);
    header->addWidget(add);
    attachmentBox->addLayout(header);
    m_dropText = new QLabel(qmLocalized(QStringLiteral("support.form.attachments.drop")), content);
    m_dropText->setAlignment(Qt::AlignCenter);
    m_dropText->setContentsMargins(0, 12, 0, 12);
    attachmentBox->addWidget(m_dropText);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    attachmentBox->addLayout(m_rows);
    column->addLayout(attachmentBox);

    m_error = new QLabel(content);
    m_error->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);
    column->addStretch();
    scroll->setWidget(content);
    formLayout->addWidget(scroll);

    auto *line = new QFrame(formPage);
    line->setFrameShape(QFrame::HLine);
    formLayout->addWidget(line);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->addStretch();
    auto *cancel = new QPushButton(qmLocalized(QStringLiteral("support.form.cancel")), formPage);
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    m_send = new QPushButton(qmLocalized(QStringLiteral("support.form.send")), formPage);
    m_send->setDefault(true);
    connect(m_send, &QPushButton::clicked, this, &SupportFormView::send);
    footer->addWidget(m_send);
    formLayout->addLayout(footer);
    m_pages->addWidget(formPage);

    // The progress and success panel.
    auto *panel = new QWidget(m_pages);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setSpacing(16);
    panelLayout->addStretch();
    auto *busy = new QProgressBar(panel);
    busy->setRange(0, 0);
    busy->setObjectName(QStringLiteral("sendingProgress"));
    panelLayout->addWidget(busy, 0, Qt::AlignHCenter);
    m_panelText = new QLabel(panel);
    m_panelText->setAlignment(Qt::AlignCenter);
    panelLayout->addWidget(m_panelText);
    m_ok = new QPushButton(qmLocalized(QStringLiteral("common.ok")), panel);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_result.reset();
        accept();
    });
    panelLayout->addWidget(m_ok, 0, Qt::AlignHCenter);
    panelLayout->addStretch();
    m_pages->addWidget(panel);

    // Each showing starts from the remembered values, then the caller's offers.
    QString email = m_defaults.stringValue(QmSupportKey::SupportFormEmail);
    QString name = m_defaults.stringValue(QmSupportKey::SupportFormName);
    if (email.isEmpty() && m_config.initialEmail && !m_config.initialEmail->isEmpty())
        email = *m_config.initialEmail;
    if (name.isEmpty() && m_config.initialName && !m_config.initialName->isEmpty())
        name = *m_config.initialName;
    m_email->setText(email);
    m_name->setText(name);
    m_message->setPlainText(m_config.initialBody);
    m_attachments = m_config.preAttachments;
    connect(m_email, &QLineEdit::textChanged, this, &SupportFormView::updateState);
    connect(m_message, &QPlainTextEdit::textChanged, this, &SupportFormView::updateState);
    rebuildAttachmentRows();
    updateState();
}

bool SupportFormView::canSend() const
{
    const bool done = m_result && m_result->ok();
    return !m_sending && !done && !m_email->text().isEmpty() && !m_message->toPlainText().isEmpty();
}

void SupportFormView::updateState()
{
    const bool done = m_result && m_result->ok();
    m_send->setEnabled(canSend());
    m_pages->setCurrentIndex(m_sending || done ? 1 : 0);
    if (QWidget *busy = m_pages->widget(1)->findChild<QProgressBar *>(QStringLiteral("sendingProgress")))
        busy->setVisible(m_sending);
    m_panelText->setText(qmLocalized(m_sending ? QStringLiteral("support.form.sending") : QStringLiteral("support.form.success")));
    m_ok->setVisible(done && !m_sending);
    if (done && !m_sending)
        m_ok->setDefault(true);
    const bool failed = m_result && !m_result->ok();
    m_error->setVisible(failed);
    if (failed)
        m_error->setText(QStringLiteral("⚠ ") + m_result->description());
}

void SupportFormView::send()
{
    if (!canSend())
        return;
    m_defaults.setString(QmSupportKey::SupportFormEmail, m_email->text());
    m_defaults.setString(QmSupportKey::SupportFormName, m_name->text());
    m_result.reset();
    m_sending = true;
    updateState();
    SupportFormRequest request;
    request.email = m_email->text();
    request.name = m_name->text();
    request.body = m_message->toPlainText();
    request.project = m_config.project;
    request.category = m_config.category;
    request.threadId = m_config.threadId;
    request.metadata = m_config.metadata;
    request.attachments = m_attachments;
    SupportFormService::submit(m_config.endpointURL, request, this, [this](const SupportFormResult &result) {
        if (!result.ok())
            qmLog().error(QStringLiteral("#support Support form send failed: %1").arg(result.description()));
        m_sending = false;
        m_result = result;
        updateState();
        Q_EMIT sendFinished(result);
    });
}

void SupportFormView::appendAttachments(const QList<SupportAttachment> &attachments)
{
    if (attachments.isEmpty())
        return;
    m_attachments += attachments;
    rebuildAttachmentRows();
}

void SupportFormView::removeAttachment(const QUuid &id)
{
    m_attachments.removeIf([&id](const SupportAttachment &a) { return a.id == id; });
    rebuildAttachmentRows();
}

void SupportFormView::runAction(const SupportAttachmentAction &action)
{
    if (!action.provider)
        return;
    QPointer<SupportFormView> self(this);
    QThreadPool::globalInstance()->start([self, provider = action.provider] {
        QList<SupportAttachment> found = provider();
        QMetaObject::invokeMethod(
            self.data(),
            [self, found = std::move(found)] {
                if (self)
                    self->appendAttachments(found);
            },
            Qt::QueuedConnection);
    });
}

QString SupportFormView::openAttachment(const SupportAttachment &attachment)
{
    // A private folder and a new name each time: nothing in a shared /tmp, nothing replaced.
    const QString folder = qmTemporaryFolder() + QStringLiteral("/SupportForm");
    if (!QDir().mkpath(folder)) {
        qmLog().warning(QStringLiteral("#support Failed to open attachment: cannot make %1").arg(folder));
        return {};
    }
    const QString name = vel::stringBySanitizingFileNameWithReplacement(attachment.filename, QStringLiteral("_"));
    QString path;
    try {
        path = qmWriteUniqueFile(folder + QLatin1Char('/') + name, attachment.data);
    } catch (const QmError &error) {
        qmLog().warning(QStringLiteral("#support Failed to open attachment: %1").arg(error.message()));
        return {};
    }
    qmOpenLocalFile(path);
    return path;
}

void SupportFormView::addFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, qmLocalized(QStringLiteral("support.form.attachments.add")));
    QList<SupportAttachment> added;
    for (const QString &file : files)
        if (std::optional<SupportAttachment> attachment = SupportAttachment::fromFile(file))
            added.append(*attachment);
    appendAttachments(added);
}

void SupportFormView::rebuildAttachmentRows()
{
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_dropText->setVisible(m_attachments.isEmpty());
    for (const SupportAttachment &attachment : m_attachments) {
        auto *row = new AttachmentRow(this);
        row->setFrameShape(QFrame::StyledPanel);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 4, 8, 4);
        auto *icon = new QLabel(row);
        icon->setPixmap(symbolIcon(supportAttachmentSymbol(attachment.mimeType)).pixmap(16, 16));
        layout->addWidget(icon);
        auto *name = new QLabel(row);
        name->setText(name->fontMetrics().elidedText(attachment.filename, Qt::ElideMiddle, 280));
        name->setToolTip(attachment.filename);
        layout->addWidget(name);
        layout->addStretch();
        layout->addWidget(new QLabel(QLocale().formattedDataSize(attachment.data.size()), row));
        auto *remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
        remove->setToolTip(qmLocalized(QStringLiteral("support.form.remove")));
        const QUuid id = attachment.id;
        connect(remove, &QToolButton::clicked, this, [this, id] {
            QMetaObject::invokeMethod(this, [this, id] { removeAttachment(id); }, Qt::QueuedConnection);
        });
        layout->addWidget(remove);
        row->onDoubleClick = [this, attachment] { openAttachment(attachment); };
        m_rows->addWidget(row);
    }
}

void SupportFormView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setStyleSheet(QStringLiteral("SupportFormView { border: 2px dashed palette(highlight); }"));
    }
}

void SupportFormView::dragLeaveEvent(QDragLeaveEvent *)
{
    setStyleSheet(QString());
}

void SupportFormView::dropEvent(QDropEvent *event)
{
    setStyleSheet(QString());
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    event->acceptProposedAction();
    QPointer<SupportFormView> self(this);
    // Each file is read off the GUI thread and appended as soon as it is read.
    for (const QString &path : paths) {
        QThreadPool::globalInstance()->start([self, path] {
            std::optional<SupportAttachment> attachment = SupportAttachment::fromFile(path);
            if (!attachment)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, attachment = *attachment] {
                    if (self)
                        self->appendAttachments({ attachment });
                },
                Qt::QueuedConnection);
        });
    }
}
