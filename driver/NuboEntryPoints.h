// What every per-adapter entry point of a build of the driver library does
// before its adapter sees the call: finds the handle's adapter, refuses a
// removed card, checks the caller's record (pointer and size) and copies it
// into an aligned local one, copied back only on success. Build is the
// library's side of it:
//   using Adapter = ...;  // meets NuboAdapter
//   static LONG Find(LONG handle, std::shared_ptr<Adapter>* adapter);
//   template <class Body> static LONG Call(const char* function, Body&& body);  // wraps each entry point
// Header only; any thread.
#pragma once

#include <cstring>
#include <memory>

#include "driver/NuboAdapter.h"
#include "driver/NuboDll.h"

namespace driver {

enum class WhenRemoved { kFail, kCarryOut };

template <class Build>
  requires NuboAdapter<typename Build::Adapter>
struct NuboEntryPoints {
  using Adapter = typename Build::Adapter;

  template <class Body>
  static LONG WithAdapter(const char* function, LONG handle, WhenRemoved whenRemoved, Body&& body) {
    return Build::Call(function, [&]() -> LONG {
      std::shared_ptr<Adapter> adapter;
      if (const LONG result = Build::Find(handle, &adapter)) return result;
      const bool removed = adapter->Removed();
      if (removed && whenRemoved == WhenRemoved::kFail) return kNuboErrorDeviceRemoved;
      const LONG result = body(*adapter);
      // Cleaning up after a removed card is carried out and still reported as failed.
      return removed && result == 0 ? kNuboErrorDeviceRemoved : result;
    });
  }

  // A record the card only reads.
  template <class Record, class Body>
  static LONG ReadRecord(const char* function, LONG handle, const Record* caller, DWORD size, Body&& body,
                         WhenRemoved whenRemoved = WhenRemoved::kFail) {
    return WithAdapter(function, handle, whenRemoved, [&](Adapter& adapter) -> LONG {
      if (!caller) return kNuboErrorPointer;
      if (size != sizeof(Record)) return kNuboErrorInvalidArgument;
      Record local;
      std::memcpy(&local, caller, sizeof local);
      return body(adapter, local);
    });
  }

  // A record the card fills, reading what the caller put in it first.
  template <class Record, class Body>
  static LONG FillRecord(const char* function, LONG handle, Record* caller, DWORD size, Body&& body) {
    return WithAdapter(function, handle, WhenRemoved::kFail, [&](Adapter& adapter) -> LONG {
      if (!caller) return kNuboErrorPointer;
      if (size != sizeof(Record)) return kNuboErrorInvalidArgument;
      Record local;
      std::memcpy(&local, caller, sizeof local);
      const LONG result = body(adapter, &local);
      if (result == 0) std::memcpy(caller, &local, sizeof local);
      return result;
    });
  }
};

}  // namespace driver
