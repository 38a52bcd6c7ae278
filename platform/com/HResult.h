// HRESULT result codes and their macros: the Windows codes the filter and the
// platform layer return, and the Win32 wrapping.
#pragma once

#include "platform/win32/WinTypes.h"

// The sign bit marks failure, so S_FALSE (1) passes as success and comparing with S_OK is the
// stricter test.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
// The mask also drops the severity bit and its copies from shifting a negative value:
// E_ACCESSDENIED, 0x80070005, gives 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define SCODE_CODE(sc) ((sc) & 0xFFFF)
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
// The fields are ORed in unmasked, so a code above 0xFFFF would alter the facility.
#define MAKE_HRESULT(sev, fac, code) \
  static_cast<HRESULT>((static_cast<ULONG>(sev) << 31) | (static_cast<ULONG>(fac) << 16) | static_cast<ULONG>(code))

// Zero stays S_OK and a value with bit 31 set passes unchanged, so wrapping twice does no harm; 2
// becomes 0x80070002.
constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
  return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                      : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

#define S_OK (static_cast<HRESULT>(0x00000000L))
#define S_FALSE (static_cast<HRESULT>(0x00000001L))
// Where long has 64 bits these literals are positive; the cast to HRESULT makes them negative,
// which FAILED relies on.
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001L))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002L))
#define E_POINTER (static_cast<HRESULT>(0x80004003L))
#define E_ABORT (static_cast<HRESULT>(0x80004004L))
#define E_FAIL (static_cast<HRESULT>(0x80004005L))
#define E_UNEXPECTED (static_cast<HRESULT>(0x8000FFFFL))
// This and the next three equal HRESULT_FROM_WIN32 of 5, 6, 14 and 87.
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005L))
#define E_HANDLE (static_cast<HRESULT>(0x80070006L))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000EL))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057L))

#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110L))
#define CLASS_E_CLASSNOTAVAILABLE (static_cast<HRESULT>(0x80040111L))
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154L))
#define REGDB_E_READREGDB (static_cast<HRESULT>(0x80040150L))
#define REGDB_E_WRITEREGDB (static_cast<HRESULT>(0x80040151L))
#define CO_E_DLLNOTFOUND (static_cast<HRESULT>(0x800401F8L))
#define CO_E_ERRORINDLL (static_cast<HRESULT>(0x800401F9L))
#define CO_E_CLASSSTRING (static_cast<HRESULT>(0x800401F3L))
#define SELFREG_E_CLASS (static_cast<HRESULT>(0x80040201L))
#define SELFREG_E_TYPELIB (static_cast<HRESULT>(0x80040200L))
