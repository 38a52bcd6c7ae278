// Top-level windows that exist only to receive posted messages, so that an
// application or a test can hear broadcasts. One process-wide window table
// with one queue per window, guarded by one mutex; any thread may post, wait,
// take or destroy. Window values are never reused, so a stale one fails cleanly.
#pragma once

#include "platform/win32/WinTypes.h"

#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<UINT_PTR>(0xFFFF)))
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define WM_NULL 0x0000u
#define WM_USER 0x0400u

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // tick count when posted
  POINT pt;    // always 0,0: there is no pointer
};
using LPMSG = MSG*;

// To one window, or with HWND_BROADCAST to every window (TRUE even when there is none).
// A window holding 10000 unread messages refuses more (ERROR_NOT_ENOUGH_QUOTA).
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A null window means every window created by the calling thread. A filter
// range of 0,0 takes every message; otherwise messages in [filterMin, filterMax].
// Messages come out in the order they were posted.
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits for a message and takes it; -1 when the window does not exist or is destroyed meanwhile.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// Unread messages are dropped; waiters on this window return -1.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);

namespace platform {

// A new top-level window owned by the calling thread.
HWND CreateMessageWindow();
// GetMessageA with a bound: TRUE with a message, FALSE with ERROR_TIMEOUT when
// none came in time, -1 with ERROR_INVALID_WINDOW_HANDLE for a bad window.
BOOL GetMessageTimeout(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, DWORD milliseconds);

}  // namespace platform
