/*
 * Stamps a new session with its uid, UTC time and keyboard state; without a QGuiApplication there
 * is no keyboard state to ask, so isAltMode is false.
 */
#include "import/ZEImportSession.h"

#include "foundation/QmUID.h"

#include <QGuiApplication>

namespace
{
bool altModeNow()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
    return mods.testFlag(Qt::ShiftModifier) || mods.testFlag(Qt::ControlModifier);
}
} // namespace

ZEImportSession::ZEImportSession()
    : id(qmUUID())
    , date(QDateTime::currentDateTimeUtc())
    , isAltMode(altModeNow())
{
}
