#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QWidget;
class ZEUndoManager;

// Start-up of the interface kit, once, on the GUI thread, after the application object exists:
// selects the interface language (empty: the system's), registers the value transformers by
// name, installs the token formatters, gives the undo manager's long groups their translated name,
// installs the alert presenter and the end-editing handler (ZEAlertPresenter.h) and makes view
// controllers compare represented objects with qmIsSameObject().
void qmInstallUikit(const QString &language = QString());
// Makes template tokens write short dates, relative dates and amounts through the value
// transformers (ZETokenFormatters), so a token shows what the field shows. Part of qmInstallUikit.
void qmInstallTokenFormatters();

// Undo and Redo menu items that follow an undo manager: enabled as it allows, titled
// "Undo <action>" / "Redo <action>", and sending undo()/redo(). Owned by parent.
class ZEUndoActions : public QObject
{
    Q_OBJECT

public:
    ZEUndoActions(ZEUndoManager *manager, QObject *parent);
    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }
    void setManager(ZEUndoManager *manager);
    void refresh();

private:
    QPointer<ZEUndoManager> m_manager;
    QAction *m_undo;
    QAction *m_redo;
    QMetaObject::Connection m_connection;
};
