// What an implementation of the driver library does around every entry
// point: no exception leaves the library; an allocation that fails is
// kNuboErrorOutOfMemory and anything else thrown kNuboErrorInvalidArgument.
// Header only; any thread.
#pragma once

#include <new>

#include "driver/NuboDll.h"

template <class Body>
LONG NuboCallResult(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kNuboErrorOutOfMemory;
  } catch (...) {
    return kNuboErrorInvalidArgument;
  }
}
