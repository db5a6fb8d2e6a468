#pragma once

// The values that describe one support form and its attachments, shared by the support actions,
// the "support" URL command, the presenter, the request and the form.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// One file sent with a request; every attachment made gets a new id.
struct SupportAttachment {
    QUuid id = QUuid::createUuid();
    QString filename;
    QByteArray data;
    QString mimeType;

    // mimeType empty: supportMimeType() of the name.
    static SupportAttachment make(const QString &filename, const QByteArray &data, const QString &mimeType = QString());
    // The whole file, named by its last path component; none when it cannot be read.
    static std::optional<SupportAttachment> fromFile(const QString &path);
};

// A button of the form that adds attachments; the provider may run off the GUI thread.
struct SupportAttachmentAction {
    QUuid id = QUuid::createUuid();
    QString title; // already localised
    QString icon; // symbol name (see supportIconName)
    std::function<QList<SupportAttachment>()> provider;
};

struct SupportFormConfig {
    QUrl endpointURL; // empty: the form cannot send (no support address in this installation)
    QString project;
    QMap<QString, QString> metadata;
    QList<SupportAttachment> preAttachments;
    QList<SupportAttachmentAction> attachmentActions;
    QString initialBody;
    QString messageHint;
    QString category; // "support" or "crash"
    std::optional<QString> initialEmail;
    std::optional<QString> initialName;
    std::optional<QString> threadId;
};

// The MIME type for a file name's last extension, compared in lower case: png, jpg/jpeg, gif,
// pdf, txt/log, zip, plist/xml, json; anything else (or none) "application/octet-stream".
QString supportMimeType(const QString &filename);
// The symbol of an attachment's row: "photo" (image/), "doc.text" (text/), "doc.richtext" (pdf),
// "doc.zipper" (zip), else "doc"; the first rule that matches wins.
QString supportAttachmentSymbol(const QString &mimeType);
// The freedesktop icon name that stands for a symbol name; "" for unknown symbols.
QString supportIconName(const QString &symbol);
