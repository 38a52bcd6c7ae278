// The exactly sized Windows base types and calling-convention macros that the
// filter and its platform layer are written in. No state, no threads.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using REFERENCE_TIME = std::int64_t;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPLONG = LONG*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPCTSTR = const char*;
using LPTSTR = char*;
using TCHAR = char;

using HANDLE = void*;
using HWND = void*;
using HINSTANCE = void*;
using HMODULE = void*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

struct POINT {
  LONG x;
  LONG y;
};

// Opaque: every call of this layer that takes security attributes ignores them.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Both views share the same eight bytes. LowPart is the low half of QuadPart only on a
// little-endian machine.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// LONG and ULONG are built on 32-bit types because the C++ long has 64 bits on many 64-bit
// systems.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4);
// WCHAR is char16_t for a similar reason: wchar_t is often four bytes outside Windows.
static_assert(sizeof(HRESULT) == 4 && sizeof(WCHAR) == 2 && sizeof(REFERENCE_TIME) == 8);
static_assert(sizeof(LARGE_INTEGER) == 8);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define CALLBACK
// Used together with PURE: STDMETHOD(Stop)(LONG code) PURE; becomes virtual HRESULT Stop(LONG
// code) = 0;
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
// For definitions outside the class, where virtual may not be repeated.
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
// C linkage keeps the plain function name, so the function can be found by it.
#define STDAPI extern "C" HRESULT
#define PURE = 0

#define INFINITE 0xFFFFFFFFu
// Counts the terminating null, which leaves 259 characters for the path.
#define MAX_PATH 260

#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))
// The cast comes first so that signed and pointer-sized arguments are masked alike. For 0x02000401
// LOWORD gives 0x0401 and HIWORD gives 0x0200; bits above the low 32 are dropped.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
