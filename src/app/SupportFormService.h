#pragma once

// Sends one support request: the message, the installation's information and the attachments as
// one JSON document in an HTTP POST (60 s for the whole exchange), and turns the answer into
// success or an error with a text for the user. Only "Content-Type: application/json" is sent.
//
// Thread: submit() on the GUI thread; the body is built on a worker, the answer arrives on the
// GUI thread.

#include "SupportFormTypes.h"

#include <QObject>

#include <functional>

struct SupportFormRequest {
    QString email;
    QString name;
    QString body;
    QString project;
    QString category;
    std::optional<QString> threadId; // the key is left out without one
    QMap<QString, QString> metadata;
    QList<SupportAttachment> attachments;
};

struct SupportFormResult {
    enum Kind { success, serverError, invalidResponse, transportError, noEndpoint };
    Kind kind = success;
    int statusCode = 0; // serverError
    QString transportMessage; // transportError: the network's own description
    bool ok() const { return kind == success; }
    // What the user sees for a failure.
    QString description() const;
};

namespace SupportFormService
{

static constexpr int kTransferTimeoutMs = 60000;

// The JSON body: {"email","name","body","project","category",["threadId"],"metadata":{...},
// "attachments":[{"filename","dataUri":"data:<type>;base64,<standard Base64>"}]}. Built in one
// buffer of the final size, so a large attachment is encoded once, in place.
QByteArray requestBody(const SupportFormRequest &request);

// Posts the request; completion runs on the GUI thread. An empty or relative endpoint sends
// nothing and completes with noEndpoint. Statuses 200 to 299 are success, other HTTP statuses
// serverError, an answer that is no HTTP answer (or a connection closed without one)
// invalidResponse, and network failures (refused,
// time-out, certificate) transportError with the network's text.
void submit(const QUrl &endpoint, const SupportFormRequest &request, QObject *context,
    std::function<void(const SupportFormResult &result)> completion);

} // namespace SupportFormService
