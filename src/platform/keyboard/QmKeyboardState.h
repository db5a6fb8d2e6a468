#pragma once

#include <QtGlobal>

#include <optional>

// What the keyboard's lock keys are doing, for warnings such as Caps Lock in a password field.
//
// Two sources: the native modifiers of a key event (the X11 and XKB state masks, where Lock is the
// bit 0x2), and, without an event, the XKB state of the X server's core keyboard. Wayland offers
// no way to ask outside an event, and other platforms neither; there the answer is "unknown" and
// callers show no warning.
//
// Thread: GUI thread (the X connection is the application's).
namespace QmKeyboardState
{

// The Lock bit of an X11 or XKB modifier mask.
inline constexpr quint32 kNativeLockMask = 0x2;

// Whether Caps Lock is on according to a key event's native modifiers; nullopt when the event
// carries no native data at all (synthesised events, platforms without native modifiers).
std::optional<bool> capsLockFromKeyEvent(
    quint32 nativeScanCode, quint32 nativeVirtualKey, quint32 nativeModifiers);

// Caps Lock as the X server's XKB state tells it right now; nullopt on other platforms, without
// the XKB extension or when the question fails.
std::optional<bool> capsLockState();

} // namespace QmKeyboardState
