// Object creation: classes registered in-process with CoRegisterClassObject
// (tests, stand-ins for other products' filters, the filter graph manager),
// else through the class registration root's InprocServer32 entry by loading
// the module and asking its DllGetClassObject. Thread-safe; loaded modules
// stay loaded until CoFreeUnusedLibraries finds them unloadable.
#pragma once

#include "platform/com/Unknown.h"

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)
#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u

HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD context, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID reserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv);
void CoFreeUnusedLibraries();
