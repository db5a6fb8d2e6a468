#pragma once

#include <QString>

#include <exception>

// Base of every area's error type. Each area derives one class with a small, closed set of codes
// (an enum) and a domain name; the message is for logs, the user sees a translated text chosen by
// the screen from domain and code.
class QmError : public std::exception
{
public:
    QmError(QString domain, int code, QString message)
        : m_domain(std::move(domain)), m_code(code), m_message(std::move(message)),
          m_what(QStringLiteral("%1 %2: %3").arg(m_domain).arg(m_code).arg(m_message).toUtf8())
    {
    }

    const QString &domain() const noexcept { return m_domain; }
    int code() const noexcept { return m_code; }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_message;
    QByteArray m_what;
};

// Thrown where a function fails without a more specific error type.
class QmThrowException : public QmError
{
public:
    explicit QmThrowException(QString message) : QmError(QStringLiteral("QmThrowException"), 0, std::move(message)) {}
};
