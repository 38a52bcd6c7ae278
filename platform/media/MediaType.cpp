/*
 * Manages the memory and the reference behind AM_MEDIA_TYPE, first in free functions, then in the
 * owning class CMediaType. The format block lives in CoTaskMemAlloc memory and each copy holds its
 * own reference on pUnk, so a filled struct has to end in FreeMediaType or DeleteMediaType. The
 * class does that in its destructor and before each new assignment.
 */
#include "platform/media/MediaType.h"

#include <cstring>

#include "platform/com/TaskMem.h"

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
    CoTaskMemFree(mt.pbFormat);
    // With both fields cleared, a second call finds no block to free.
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  SafeRelease(mt.pUnk);
}

// Only for a struct that itself came from CoTaskMemAlloc, as CreateMediaType's does; one on the
// stack takes FreeMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

// Overwrites the target without freeing it, so a target that owns a block must be freed first, as
// Set does.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (target == nullptr || source == nullptr) return E_POINTER;
  if (target == source) return S_OK;
  *target = *source;
  if (source->pUnk != nullptr) source->pUnk->AddRef();
  if (source->cbFormat == 0 || source->pbFormat == nullptr) {
    target->cbFormat = 0;
    target->pbFormat = nullptr;
    return S_OK;
  }
  target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
  if (target->pbFormat == nullptr) {
    // A length without a block would mislead readers, so the failed copy is left with an empty
    // format.
    target->cbFormat = 0;
    return E_OUTOFMEMORY;
  }
  std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  if (source == nullptr) return nullptr;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (mt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(mt, source))) {
    // The failed copy may already hold a reference on pUnk.
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

// The base is zeroed first because InitMediaType frees whatever the fields hold.
CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) : CMediaType() {
  if (majorType != nullptr) majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& source, HRESULT* phr) : AM_MEDIA_TYPE{} {
  HRESULT hr = CopyMediaType(this, &source);
  if (phr != nullptr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& source, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(source), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& source) {
  Set(source);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& source) {
  Set(source);
  return *this;
}

bool CMediaType::operator==(const CMediaType& other) const {
  // Sample size and the sample flags take no part in the comparison.
  if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype) return false;
  if (cbFormat != other.cbFormat) return false;
  if (cbFormat == 0) return true;
  if (pbFormat == nullptr || other.pbFormat == nullptr) return pbFormat == other.pbFormat;
  return std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& source) {
  // Without this test the type would free its own format before copying it.
  if (&source == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &source);
  return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length != 0 && format == nullptr) return FALSE;
  // A null result means either a cleared format or no memory; the length tells which, and only the
  // second is a failure.
  return ReplaceFormatBuffer(length, format, length) != nullptr || length == 0 ? TRUE : FALSE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) { return ReplaceFormatBuffer(length, nullptr, 0); }

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  // Growing from 40 to 60 bytes keeps 40 and zeroes 20; shrinking from 60 to 40 keeps the first
  // 40.
  return ReplaceFormatBuffer(length, pbFormat, cbFormat < length ? cbFormat : length);
}

BYTE* CMediaType::ReplaceFormatBuffer(ULONG length, const BYTE* keep, ULONG keepLength) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  // The old format is still in place when memory runs out.
  if (block == nullptr) return nullptr;
  // Copied before the old block goes: `keep` may point into it.
  if (keep == nullptr) keepLength = 0;
  if (keepLength != 0) std::memcpy(block, keep, keepLength);
  std::memset(block + keepLength, 0, length - keepLength);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
  bFixedSizeSamples = TRUE;
  lSampleSize = 1;
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
  // Only the partial side has wildcards: a GUID_NULL there matches any value, while one in this
  // type matches only another GUID_NULL.
  if (partial->majortype != GUID_NULL && majortype != partial->majortype) return FALSE;
  if (partial->subtype != GUID_NULL && subtype != partial->subtype) return FALSE;
  if (partial->formattype != GUID_NULL) {
    // Once a format type is given, the block must match too: a partial type with 0 format bytes
    // refuses one with 88.
    if (formattype != partial->formattype || cbFormat != partial->cbFormat) return FALSE;
    if (cbFormat != 0) {
      if (pbFormat == nullptr || partial->pbFormat == nullptr) return pbFormat == partial->pbFormat ? TRUE : FALSE;
      if (std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return FALSE;
    }
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  // The subtype is not tested, so a type lacking only that counts as fully specified.
  return (majortype == GUID_NULL || formattype == GUID_NULL) ? TRUE : FALSE;
}
