#pragma once

// The support form: e-mail, name, message, attachments (added from files, by dropping, or by the
// configuration's actions), and Send. The e-mail address and name are remembered in the settings
// (SupportFormEmail, SupportFormName) each time Send starts a request, also when it then fails.
// Send is enabled while not sending and not done, with an e-mail address and a message as typed
// (blanks count; the name may be empty).
//
// Thread: GUI thread.

#include "SupportFormService.h"
#include "SupportFormTypes.h"

#include <QDialog>

class QmDefaults;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

class SupportFormView : public QDialog
{
    Q_OBJECT
public:
    SupportFormView(const SupportFormConfig &config, QmDefaults &defaults, QWidget *parent = nullptr);

    bool canSend() const;
    bool isSending() const { return m_sending; }
    // The outcome of the last request, none before one ended.
    const std::optional<SupportFormResult> &sendResult() const { return m_result; }
    const QList<SupportAttachment> &attachments() const { return m_attachments; }
    void appendAttachments(const QList<SupportAttachment> &attachments);
    // Removes every entry with that id.
    void removeAttachment(const QUuid &id);
    // Runs an action's provider off the GUI thread and appends what it gives.
    void runAction(const SupportAttachmentAction &action);
    // Writes the attachment under a new name in the private temporary folder (removed at exit)
    // and opens it; the path used, empty on failure (logged).
    QString openAttachment(const SupportAttachment &attachment);

    QLineEdit *emailField() const { return m_email; }
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *messageField() const { return m_message; }
    QPushButton *sendButton() const { return m_send; }
    QLabel *hintLabel() const { return m_hint; }

public Q_SLOTS:
    void send();

Q_SIGNALS:
    void sendFinished(const SupportFormResult &result);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void addFiles();
    void rebuildAttachmentRows();
    void updateState();

    SupportFormConfig m_config;
    QmDefaults &m_defaults;
    QList<SupportAttachment> m_attachments;
    bool m_sending = false;
    std::optional<SupportFormResult> m_result;

    QStackedWidget *m_pages = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QLabel *m_hint = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_dropText = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_send = nullptr;
    QLabel *m_panelText = nullptr;
    QPushButton *m_ok = nullptr;
};
