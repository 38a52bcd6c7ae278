// ComRef: owns one COM reference and releases it when it goes, so that every
// path out of a scope gives back what it took. Any thread may use one, but a
// ComRef is not itself thread-safe: one thread at a time per ComRef.
#pragma once

#include <utility>

#include "platform/com/Unknown.h"

template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Adds a reference of its own to p: an object just made (whose count is
  // still 0) or one whose reference another holder keeps.
  [[nodiscard]] static ComRef Share(T* p) {
    ComRef ref;
    if (p != nullptr) p->AddRef();
    ref.p_ = p;
    return ref;
  }
  ~ComRef() { Reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For calls that hand out a new reference: drops the one held first.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // Takes over a reference the caller already holds.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // Hands the reference on to a caller, who releases it.
  [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }

  // As QueryInterface, whose failure leaves out empty: callers that test out
  // may drop the result, as they may QueryInterface's.
  template <class U>
  HRESULT QueryInto(REFIID iid, ComRef<U>* out) const {
    if (p_ == nullptr) return E_POINTER;
    return p_->QueryInterface(iid, out->PutVoid());
  }

 private:
  T* p_ = nullptr;
};
