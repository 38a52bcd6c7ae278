// Multicast address parsing: the socket layer's inet_addr, the socket's
// remote address and the multicast controller's group and interface calls
// on any text. Group sockets are left out (no socket is made, nothing is
// sent or joined): the controller is fed only the text it keeps.
//
// Input: a control byte (the operation's port and PID count), then the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "multicast/CIPSocket.h"
#include "multicast/CMulticastCtrl.h"
#include "platform/net/Winsock.h"

namespace {

class NoSocketController : public CMulticastCtrl {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

 protected:
  std::unique_ptr<CMulticastSocket> NewGroupSocket() override { return nullptr; }
};

class AcceptingHost : public CMulticastCtrl::Host {
 public:
  HRESULT UpdatePidMask(LONG count, const LONG*, bool) override {
    if (count < 0 || count > CMulticastCtrl::kMaxPidsPerMaskUpdate) std::abort();
    return S_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const BYTE control = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // A parsed address prints and parses back to itself.
  const ULONG address = inet_addr(text.c_str());
  if (address != INADDR_NONE) {
    const ULONG host = ntohl(address);
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(host >> 24),
                  static_cast<unsigned long>((host >> 16) & 0xFF), static_cast<unsigned long>((host >> 8) & 0xFF),
                  static_cast<unsigned long>(host & 0xFF));
    if (inet_addr(dotted) != address) std::abort();
  }
  CIPSocket socket;
  socket.SetRemoteAddress(text.c_str(), static_cast<USHORT>(control * 257));
  const ULONG remote = socket.RemoteAddress().sin_addr.s_addr;
  if (remote != (address == INADDR_NONE ? 0u : address)) std::abort();

  static AcceptingHost host;
  NoSocketController controller;
  controller.SetHost(&host);
  const ULONG pids[CMulticastCtrl::kMaxGroupPids] = {0x100, 0x101, 0x102, 0x103, 0x104};
  const ULONG pidCount = control % (CMulticastCtrl::kMaxGroupPids + 2);
  const HRESULT added = controller.AddMulticastGroup(text.c_str(), control, pidCount, pids);
  const bool fits = std::strlen(text.c_str()) <= CMulticastCtrl::kMaxAddressLength;
  if (fits && pidCount <= CMulticastCtrl::kMaxGroupPids && added != S_OK) std::abort();
  if (controller.SetMulticastInterface(text.c_str()) == S_OK) {
    char back[CMulticastCtrl::kMaxInterfaceLength + 1];
    if (controller.GetMulticastInterface(back) != S_OK || std::strcmp(back, text.c_str()) != 0) std::abort();
  }
  controller.StopMulticast();
  controller.StartMulticast();
  if (added == S_OK && controller.RemoveMulticastGroup(text.c_str(), control) != S_OK) std::abort();
  return 0;
}
