// Every result code an application can receive has a one-line meaning; the
// test includes the application header set alone, so it must stand on its own.
#include <gtest/gtest.h>

#include "VexlorAVSrc.h"

namespace {

// The lookup is checked from both sides. Listed codes must give a text and one unlisted code must
// give null, so a lookup that answers everything with a default text fails too.
TEST(ResultCodes, EveryFilterCodeHasAMeaning) {
  // Codes from 0x80000000 up do not fit a signed 32-bit HRESULT, and braces refuse a narrowing
  // constant, hence the casts. 0x10011000 fits and needs none.
  const HRESULT codes[] = {
      0x10011000, static_cast<HRESULT>(0x90000100), static_cast<HRESULT>(0x90010110),
      static_cast<HRESULT>(0x90010115), static_cast<HRESULT>(0x90011002), static_cast<HRESULT>(0x90020003),
      static_cast<HRESULT>(0x90020009), static_cast<HRESULT>(0x9002000A), static_cast<HRESULT>(0x9002000B),
      static_cast<HRESULT>(0x9002000C), static_cast<HRESULT>(0x9002000D), static_cast<HRESULT>(0x9002000E),
      static_cast<HRESULT>(0x9002000F), static_cast<HRESULT>(0x90020010), static_cast<HRESULT>(0x90100010),
      static_cast<HRESULT>(0x90100011), static_cast<HRESULT>(0x90100012), static_cast<HRESULT>(0x90100013),
      static_cast<HRESULT>(0x90100014), static_cast<HRESULT>(0x90100016), static_cast<HRESULT>(0x90100017),
      static_cast<HRESULT>(0x90100018), static_cast<HRESULT>(0x90100019), static_cast<HRESULT>(0x9010001B),
      static_cast<HRESULT>(0x91000001), static_cast<HRESULT>(0x91000100), static_cast<HRESULT>(0x91000101),
      static_cast<HRESULT>(0x91000102), static_cast<HRESULT>(0x91000200), static_cast<HRESULT>(0x91000201),
      static_cast<HRESULT>(0x91000210), static_cast<HRESULT>(0x91000211), E_FAIL, E_POINTER, E_NOTIMPL,
      E_INVALIDARG, E_OUTOFMEMORY, E_UNEXPECTED};
  // EXPECT rather than ASSERT keeps the loop going, so one run names each code that lacks a text.
  for (HRESULT hr : codes) EXPECT_NE(AVSrcResultCodeMeaning(hr), nullptr) << std::hex << hr;
  EXPECT_EQ(AVSrcResultCodeMeaning(static_cast<HRESULT>(0x9ABCDEF0)), nullptr);
}

}  // namespace
