#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace testsupport {

// A temporary folder removed with the object; every test that touches files uses one.
class TempFolder
{
public:
    TempFolder();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // Absolute path of a name inside the folder.
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Writes bytes to a relative path, creating folders; returns the absolute path.
    QString write(const QString &relativePath, const QByteArray &bytes) const;
    QByteArray read(const QString &relativePath) const;

private:
    QTemporaryDir m_dir;
};

// Absolute path of a file under tests/fixtures/.
QString fixturePath(const QString &relativePath);
QByteArray readFixture(const QString &relativePath);

// Runs the event loop until the predicate holds or the timeout passes; answers the predicate.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);

// Before the application object of a test process: headless unless a platform is named, and never
// the user's real settings or data folders. The standard settings, data and cache folders are this
// process's own (an organisation name with the process id) and are removed at exit.
void prepareTestProcess();

} // namespace testsupport
