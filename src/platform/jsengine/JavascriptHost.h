#pragma once

// The native side that a box's script reaches (QJSEngine cannot wrap a C++ lambda): logging, settling
// calls, chunks of the data registry and timers. Lives on the box's thread; only the prelude holds it.

#include "platform/jsengine/JavascriptApi.h"

#include <QHash>
#include <QJSValue>
#include <QObject>

class QJSEngine;
class QTimer;

class JavascriptHost : public QObject
{
    Q_OBJECT
public:
    JavascriptHost(QJSEngine &engine, QString initName, QString clearName);

    // Registers the completion of a new asynchronous call; returns its id.
    int beginCall(JavascriptApi::Completion completion);
    // Completes a call once; later settlements of the same id are ignored.
    void finish(int id, const JavascriptOutcome &outcome);
    // An uncaught exception: logged, and it ends the call that is being invoked, if any.
    void reportException(const QJSValue &error);
    void setInvokingCall(int id) { m_invokingCall = id; }

    static QString stringForm(const QJSValue &value, const QString &fallback);

    // No call is waiting to settle and no timer is set: nothing of an earlier caller can still run.
    bool isIdle() const { return m_pending.isEmpty() && m_timers.isEmpty(); }

    Q_INVOKABLE void logInfo(const QJSValue &level, const QJSValue &source, const QJSValue &message);
    Q_INVOKABLE void settle(int id, bool resolved, const QJSValue &value);
    Q_INVOKABLE void fail(int id, const QJSValue &value);
    Q_INVOKABLE QJSValue chunk(const QString &identifier, const QJSValue &offset, const QJSValue &length);
    Q_INVOKABLE void cleanup(const QString &identifier);
    // Strict UTF-8 of an ArrayBuffer; undefined for a malformed sequence (overlong forms and surrogates too).
    Q_INVOKABLE QJSValue decodeUtf8(const QByteArray &bytes);
    // The bytes of strict Base64 text as an ArrayBuffer; undefined for anything else.
    Q_INVOKABLE QJSValue decodeBase64(const QString &text);
    // A zlib (or gzip) stream inflated as an ArrayBuffer; undefined when incomplete or over `limit` bytes.
    Q_INVOKABLE QJSValue inflate(const QByteArray &bytes, double limit);
    // The bytes of one of the system fonts that drawn PDFs embed, by its name in a fixed list ("DejaVuSans",
    // "DejaVuSans-Bold", "DroidSansFallbackFull"); undefined for another name or a font not installed.
    Q_INVOKABLE QJSValue fontData(const QString &name);
    // The tree of UTF-8 XML, read by expat (well-formedness, namespaces) from the bytes as they are, as
    // objects (no JSON text for the script to parse again):
    // {"root": element, "ns": [namespace URIs]}, an element [index into ns or -1, local name,
    // {qualified attribute name: value}, child...], a child an element or a text (character data and
    // CDATA, merged; comments and instructions left out). {"error": text} for bytes that are not strict
    // UTF-8, a document that is not well-formed or has a document type, or one deeper than maxDepth or
    // with more than maxElements elements. Linear in the text.
    Q_INVOKABLE QJSValue xmlTree(const QByteArray &bytes, int maxDepth, double maxElements);
    // The embedded files of the PDF registered under `identifier`, read through the PDF engine: an object
    // {encrypted, files: [{key, fileName, mimeType, data: ArrayBuffer, error}]}, the data only of the files
    // whose file name is in `names` and that decode within `limit` bytes; {error} when the bytes are no
    // readable PDF or are not registered.
    Q_INVOKABLE QJSValue embeddedFiles(const QString &identifier, const QJSValue &names, double limit);
    Q_INVOKABLE int scheduleTimeout(const QJSValue &function, double milliseconds);
    Q_INVOKABLE void cancelTimeout(int id);

private:
    QJSEngine &m_engine;
    QString m_initName;
    QString m_clearName;
    int m_nextCall = 0;
    int m_invokingCall = 0;
    QHash<int, JavascriptApi::Completion> m_pending;
    int m_nextTimer = 0;
    QHash<int, QTimer *> m_timers;
};
