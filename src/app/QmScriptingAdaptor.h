#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QString>
#include <QVariantMap>

class QmScriptingCommands;

// The scripting commands on the session bus: interface app.belvora.Belvora.Scripting on the
// program's object. Dates in Export's arguments are ISO 8601 texts. Answers on the GUI thread,
// at once (never waits for a window).
class QmScriptingAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.belvora.Belvora.Scripting")
public:
    QmScriptingAdaptor(QObject *busObject, QmScriptingCommands &commands);

public Q_SLOTS:
    QString Import(const QDBusVariant &value, const QString &type);
    QString Export(const QString &entity, const QVariantMap &arguments);
    // The same commands with their outcome (the command-line client's): true with the answer, or
    // false with why the command failed.
    bool ImportChecked(const QDBusVariant &value, const QString &type, QString &answer);
    bool ExportChecked(const QString &entity, const QVariantMap &arguments, QString &answer);

private:
    QmScriptingCommands &m_commands;
};
