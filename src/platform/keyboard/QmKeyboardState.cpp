#include "platform/keyboard/QmKeyboardState.h"

#include <QGuiApplication>

#ifdef BELVORA_HAVE_XCB_XKB
#include <xcb/xcb.h>
// xkb.h names a member `explicit`, which C++ reserves.
#define explicit xcb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#endif

namespace QmKeyboardState
{

std::optional<bool> capsLockFromKeyEvent(
    quint32 nativeScanCode, quint32 nativeVirtualKey, quint32 nativeModifiers)
{
    if (nativeScanCode == 0 && nativeVirtualKey == 0 && nativeModifiers == 0)
        return std::nullopt;
    return (nativeModifiers & kNativeLockMask) != 0;
}

std::optional<bool> capsLockState()
{
#ifdef BELVORA_HAVE_XCB_XKB
    auto *app = qGuiApp;
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    xcb_xkb_use_extension_reply_t *use = xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool supported = use && use->supported;
    std::free(use);
    if (!supported)
        return std::nullopt;
    xcb_xkb_get_state_reply_t *state = xcb_xkb_get_state_reply(
        connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    if (!state)
        return std::nullopt;
    const bool locked = (state->lockedMods & kNativeLockMask) != 0;
    std::free(state);
    return locked;
#else
    return std::nullopt;
#endif
}

} // namespace QmKeyboardState
