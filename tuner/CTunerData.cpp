/*
 * Collects tuning parameters into one driver record, sends it, and reads the driver's record back
 * into a separate reported state. The tuner type loaded when an adapter is attached selects the
 * record layout, which decides the fields sent and the fields taken over from a poll. Attach
 * therefore comes before sending or polling, and both fail without a handle. Request values
 * survive a detach and a new attach.
 */
#include "tuner/CTunerData.h"

#include <cstring>

#include "include/AVSrcResultCodes.h"
#include "platform/win32/Time.h"
#include "tuner/SLL_App_TunerCapabilities.h"

// The upper half tells which selection range the word is for, and bits 2 and 3 hold the position
// in it. Selection 4 with tone 1 and polarity 0 gives 0x20000 | 0x4 | 0x80 | 0x1 | 0x2 = 0x20087.
// Selections 0 and 7 to 0xFFFF give 0.
DWORD BuildSwitchControlWord(DWORD selection, DWORD toneSelection, DWORD polarity) {
  if (selection >= 0x10000) return selection;
  DWORD word;
  if (selection == 1 || selection == 2)
    word = (1u << 16) | ((selection - 1) << 2);
  else if (selection >= 3 && selection <= 6)
    word = (2u << 16) | ((selection - 3) << 2);
  else
    return 0;
  word |= 0x80;
  if (toneSelection == 1) word |= 0x1;
  if ((polarity & 1) == 0) word |= 0x2;
  return word;
}

DWORD DecodeSwitchControlWord(DWORD word) {
  switch (word >> 16) {
    case 1: return (word & 0x4) ? 2 : 1;
    // Undoes the shift by 3 made when building: 0x20087 has bit 2 set and bit 3 clear, so 3 + 1 +
    // 0 = 4.
    case 2: return 3 + ((word >> 2) & 1) + 2 * ((word >> 3) & 1);
    default: return 0;
  }
}

void CTunerData::AttachAdapter(LONG handle) {
  adapterHandle_ = handle;
  if (handle == -1) {
    locked_ = 0;
    return;
  }
  SLL_App_TunerCapabilities capabilities(handle);
  tunerType_ = capabilities.GetTunerType();
  if (!capabilities.Fetched()) {
    tunerType_ = -1;  // unknown tuner: the satellite layout applies
    diseqcSupported_ = 0;
    return;
  }
  diseqcSupported_ = capabilities.GetDiseqcSupported();
}

// The type at the time of the call decides. A value stored before a different adapter is attached
// is not moved, and with type 2 it shares its slot with SetTerrestrialParameter3.
void CTunerData::SetPolarity(DWORD value) {
  if (tunerType_ == 2)
    terrestrial_[2] = value;
  else
    polarity_ = value;
}

bool CTunerData::SendRequest() {
  if (adapterHandle_ == -1) return false;
  TunerRecord all{};
  all.dwFrequency = frequency_;
  all.dwLnbFrequency = lnbFrequency_;
  all.dwSymbolRate = symbolRate_;
  all.dwFec = fec_;
  all.dwPolarity = polarity_;
  all.dwLnbTone = lnbTone_;
  // Built at send time, so the order in which selection, tone and polarity were set does not
  // matter.
  all.dwSwitchControlWord = BuildSwitchControlWord(diseqcSelection_, lnbTone_, polarity_);
  all.dwModulation = modulation_;
  std::memcpy(all.adwTerrestrial, terrestrial_, sizeof terrestrial_);
  TunerRecord record = TunerRequestOf(TunerLayoutOf(tunerType_), all);
  // Set after the layout step, on the record that is really sent. pending_ follows at once, so
  // IsPending() is 1 until a poll reads otherwise.
  record.dwPending = 1;
  pending_ = 1;
  return NuboAdapterTunerSet(adapterHandle_, &record, sizeof record) == 0;
}

bool CTunerData::PollState() {
  if (adapterHandle_ == -1) {
    locked_ = 0;
    return false;
  }
  TunerRecord record{};
  // A refused read leaves the whole reported state, pending and locked flags included, as the last
  // good poll set it.
  if (NuboAdapterTunerGet(adapterHandle_, &record, sizeof record) != 0) return false;
  // Fields outside the layout keep what they were.
  const TunerLayoutFields f = TunerLayoutFieldsOf(TunerLayoutOf(tunerType_));
  reported_.frequency = record.dwFrequency;
  if (f.lnbFrequency) reported_.lnbFrequency = record.dwLnbFrequency;
  if (f.symbolRateReported) reported_.symbolRate = record.dwSymbolRate;
  if (f.fec) reported_.fec = record.dwFec;
  if (f.polarity) reported_.polarity = record.dwPolarity;
  if (f.lnbTone) reported_.lnbTone = record.dwLnbTone;
  if (f.switchControlWord) reported_.switchControlWord = record.dwSwitchControlWord;
  if (f.modulation) reported_.modulation = record.dwModulation;
  if (f.terrestrial) std::memcpy(reported_.terrestrial, record.adwTerrestrial, sizeof reported_.terrestrial);
  if (f.reportValues) {
    reported_.reportValueA = record.dwReportValueA;
    reported_.reportValueB = record.dwReportValueB;
  }
  pending_ = record.dwPending;
  // Locked needs every bit of the mask, not just one of them.
  locked_ = (record.dwStatus & kNuboTunerStatusLocked) == kNuboTunerStatusLocked ? 1 : 0;
  return true;
}

HRESULT CTunerData::SendDiseqcMessage(LONG length, const BYTE* bytes) {
  if (adapterHandle_ == -1) return AVSRC_E_DISEQC_NO_ADAPTER;
  if (diseqcSupported_ == 0) return AVSRC_E_DISEQC_UNSUPPORTED;
  // A longer message would overrun the record's 16 message bytes.
  if (length < 0 || length > kMaxDiseqcMessage) return E_INVALIDARG;
  // An empty message may come with a null pointer; nothing is copied then.
  if (bytes == nullptr && length > 0) return E_POINTER;
  DiseqcMessageRecord record{};
  record.dwLength = static_cast<DWORD>(length);
  if (length > 0) std::memcpy(record.abMessage, bytes, static_cast<size_t>(length));

  const ULONGLONG start = GetTickCount64();
  LONG result = NuboAdapterSendDiSEqCCommand(adapterHandle_, &record, sizeof record);
  // Only a busy answer is retried; any other result ends the loop. Time counts from before the
  // first send, and with 54 ms sleeps the limit allows about 37 retries.
  while (result == kNuboResultBusy && GetTickCount64() - start < kDiseqcBusyLimitMs) {
    Sleep(kDiseqcBusySleepMs);
    result = NuboAdapterSendDiSEqCCommand(adapterHandle_, &record, sizeof record);
  }
  return static_cast<HRESULT>(result);
}
