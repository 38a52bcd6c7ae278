// Object creation: classes registered in-process with CoRegisterClassObject
// (tests, stand-ins for other products' filters, the filter graph manager),
// else through the class registration root's InprocServer32 entry by loading
// the module and asking its DllGetClassObject. Thread-safe; loaded modules
// stay loaded until CoFreeUnusedLibraries has found them unused for a while.
#pragma once

#include "platform/com/Unknown.h"

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)
#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u

#define CO_E_OBJNOTREG (static_cast<HRESULT>(0x800401FBL))

// There are no apartments: these only count, per thread (S_FALSE when the
// thread was initialised already).
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// The table holds a reference to the factory until revoked. The most recent
// registration of a class wins; a REGCLS_SINGLEUSE one serves one request.
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD context, DWORD flags, LPDWORD cookie);
// CO_E_OBJNOTREG for a cookie that is not registered (any more).
HRESULT CoRevokeClassObject(DWORD cookie);

// The in-process table first, then (for CLSCTX_INPROC_SERVER) the registry:
// REGDB_E_CLASSNOTREG when neither knows the class, CO_E_DLLNOTFOUND when the
// module does not load, CO_E_ERRORINDLL when it exports no DllGetClassObject;
// the module's own result otherwise. The server info argument is ignored.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID reserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv);
// A module's DllCanUnloadNow answers S_OK as soon as its last object is
// gone, while the thread of that last Release may still be returning through
// the module's code. So a module is unloaded only by a pass that finds it
// unused when an earlier pass, at least unloadDelayMs before, found it unused
// too, and no object was made in the process between the two, nor a class
// object asked of the module. INFINITE (and CoFreeUnusedLibraries) wait
// kDefaultUnloadDelayMs; 0 unloads at the next pass, which only a caller that
// knows no Release is under way may ask for. A module without
// DllCanUnloadNow stays.
inline constexpr DWORD kDefaultUnloadDelayMs = 10 * 60 * 1000;
void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD reserved);
void CoFreeUnusedLibraries();
