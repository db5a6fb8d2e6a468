#include "uikit/ZEUikit.h"

#include "foundation/QmHelpers.h"
#include "foundation/ZEToken.h"
#include "foundation/ZEUndoManager.h"
#include "uikit/QmViewController.h"
#include "uikit/ZEAlertPresenter.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZETokenTransformers.h"
#include "uikit/ZEValueTransformer.h"

#include <QAction>
#include <QKeySequence>

void qmInstallTokenFormatters()
{
    // Tokens write dates and amounts exactly as the fields show them.
    ZETokenFormatters &formatters = ZETokenFormatters::shared();
    formatters.shortDate
        = [](const QDateTime &date) { return ZEShortDateTransformer().transformedValue(date).toString(); };
    formatters.relativeDate
        = [](const QDateTime &date) { return ZERelativeDateTransformer().transformedValue(date).toString(); };
    formatters.amount = [](const Decimal &value) {
        return ZEAmountTransformer().transformedValue(QVariant::fromValue(value)).toString();
    };
}

void qmInstallUikit(const QString &language)
{
    if (!language.isEmpty())
        ZELocalization::setLanguage(language);
    qRegisterMetaType<Decimal>();
    ZEValueTransformer::registerDefaultTransformers();
    qmRegisterTokenTransformers();
    qmInstallTokenFormatters();
    ZEUndoManager::setLongGroupActionName(qmLocalized(QStringLiteral("undo.import")));
    qmInstallAlertPresenter();
    // Represented objects are the same when foundation says so: one record from two contexts
    // (the resolver the data layer installs) keeps its observers.
    QmViewControllerBase::setSameObjectTest([](const QVariant &a, const QVariant &b) { return qmIsSameObject(a, b); });
}

ZEUndoActions::ZEUndoActions(ZEUndoManager *manager, QObject *parent)
    : QObject(parent)
{
    m_undo = new QAction(qmLocalized(QStringLiteral("menu.undo")), this);
    m_undo->setShortcut(QKeySequence::Undo);
    m_redo = new QAction(qmLocalized(QStringLiteral("menu.redo")), this);
    m_redo->setShortcut(QKeySequence::Redo);
    connect(m_undo, &QAction::triggered, this, [this] {
        if (m_manager)
            m_manager->undo();
    });
    connect(m_redo, &QAction::triggered, this, [this] {
        if (m_manager)
            m_manager->redo();
    });
    setManager(manager);
}

void ZEUndoActions::setManager(ZEUndoManager *manager)
{
    disconnect(m_connection);
    m_manager = manager;
    if (manager)
        m_connection = connect(manager, &ZEUndoManager::stateChanged, this, &ZEUndoActions::refresh);
    refresh();
}

void ZEUndoActions::refresh()
{
    const bool canUndo = m_manager && m_manager->canUndo();
    const bool canRedo = m_manager && m_manager->canRedo();
    m_undo->setEnabled(canUndo);
    m_redo->setEnabled(canRedo);
    const QString undoName = canUndo ? m_manager->undoActionName() : QString();
    const QString redoName = canRedo ? m_manager->redoActionName() : QString();
    m_undo->setText(undoName.isEmpty() ? qmLocalized(QStringLiteral("menu.undo"))
                                       : qmLocalized(QStringLiteral("menu.undo.named")).arg(undoName));
    m_redo->setText(redoName.isEmpty() ? qmLocalized(QStringLiteral("menu.redo"))
                                       : qmLocalized(QStringLiteral("menu.redo.named")).arg(redoName));
}
