// What every entry point does with a wrong handle, pointer or size, with a
// closed library, and with a forced result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

// One entry point called with a record buffer of the caller's choice.
struct EntryPoint {
  const char* name;
  // Holds sizeof of the record type, the one size the card accepts for this call. The test also
  // passes one byte less and one byte more.
  DWORD size;
  // The record travels as a plain pointer so that calls with different record types fit in one
  // list. The size is a separate argument, so a caller can pass a wrong one.
  std::function<LONG(LONG handle, void* record, DWORD size)> call;
};

// Record is named by the caller and Function is deduced. The lambda keeps its own copy of the
// function, and the cast changes only the pointer's type, so a null or misaligned address reaches
// the entry point as it was given.
template <class Record, class Function>
EntryPoint Entry(const char* name, Function function) {
  return {name, sizeof(Record), [function](LONG h, void* record, DWORD size) {
            return function(h, static_cast<Record*>(record), size);
          }};
}

// The names here must match those FillValid compares, or a record stays all zero. For BYTE[6] and
// BYTE[8] the array type supplies the size, and a small lambda turns the pointer to the array back
// into the BYTE pointer the call takes. The accepted calls run in this order against one session,
// so what one changes is there for the next.
std::vector<EntryPoint> RecordEntryPoints() {
  return {
      Entry<StreamRecord>("NuboAdapterOpenStreams", NuboAdapterOpenStreams),
      Entry<StreamingRecord>("NuboAdapterStreamingStart", NuboAdapterStreamingStart),
      Entry<TunerRecord>("NuboAdapterTunerSet", NuboAdapterTunerSet),
      Entry<TunerRecord>("NuboAdapterTunerGet", NuboAdapterTunerGet),
      Entry<TunerCapabilityRecord>("NuboAdapterGetTunerCapabilities", NuboAdapterGetTunerCapabilities),
      Entry<DiseqcMessageRecord>("NuboAdapterSendDiSEqCCommand", NuboAdapterSendDiSEqCCommand),
      Entry<PerformanceRecord>("NuboAdapterGetPerformInfo", NuboAdapterGetPerformInfo),
      Entry<StreamStateRecord>("NuboAdapterGetStreamState", NuboAdapterGetStreamState),
      Entry<IrDataRecord>("NuboAdapterGetIRData", NuboAdapterGetIRData),
      Entry<PidMaskRecord>("NuboAdapterMaskPidSetExtra", NuboAdapterMaskPidSetExtra),
      Entry<IpTableRecord>("NuboAdapterPidsMacAddrGet", NuboAdapterPidsMacAddrGet),
      Entry<IpTableRecord>("NuboAdapterPidsMacAddrSet", NuboAdapterPidsMacAddrSet),
      Entry<BYTE[6]>("NuboAdapterGetHwMacAddr", [](LONG h, BYTE(*m)[6], DWORD s) { return NuboAdapterGetHwMacAddr(h, reinterpret_cast<BYTE*>(m), s); }),
      Entry<DataReceptionRecord>("NuboAdapterGetDataReceptionNumber", NuboAdapterGetDataReceptionNumber),
      Entry<BYTE[8]>("NuboAdapterSetFixKey", [](LONG h, BYTE(*k)[8], DWORD s) { return NuboAdapterSetFixKey(h, reinterpret_cast<BYTE*>(k), s); }),
      Entry<KeyListRecord>("NuboAdapterGetPIDFixedKey", NuboAdapterGetPIDFixedKey),
      Entry<PidKeyRecord>("NuboAdapterSetPIDFixedKey", NuboAdapterSetPIDFixedKey),
      Entry<PidKeyDeleteRecord>("NuboAdapterDelPIDFixedKey", NuboAdapterDelPIDFixedKey),
      Entry<CaCapabilityRecord>("NuboAdapterGetCACapability", NuboAdapterGetCACapability),
  };
}

// Valid content where the card checks content: a TS stream, one codes wanted,
// a one-byte DiSEqC message, a PID key of type 1, ...
void FillValid(const EntryPoint& e, BYTE* record) {
  // As a std::string the name is compared by its characters; two const char pointers would be
  // compared by address.
  const std::string name = e.name;
  // These four records carry the stream type in their first four bytes. It is copied bytewise
  // because the record may start at an odd address.
  if (name == "NuboAdapterOpenStreams" || name == "NuboAdapterStreamingStart" || name == "NuboAdapterGetStreamState" ||
      name == "NuboAdapterMaskPidSetExtra")
    std::memcpy(record, &kNuboStreamTs, 4);
  // Sets one byte and relies on the caller having zeroed the rest of the record. Byte stores also
  // work at any alignment.
  if (name == "NuboAdapterGetIRData") record[8] = 1;
  if (name == "NuboAdapterSendDiSEqCCommand") record[0] = 1;
  if (name == "NuboAdapterSetPIDFixedKey" || name == "NuboAdapterDelPIDFixedKey") record[2] = 1;
}

TEST(EntryPointChecksTest, WrongHandlePointerOrSizeFailsWithoutTouchingTheRecord) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)});
  for (const EntryPoint& e : RecordEntryPoints()) {
    SCOPED_TRACE(e.name);
    // The record, then a guard area that must stay as it was.
    std::vector<BYTE> buffer(e.size + 64, 0xAB);
    // For a 6-byte record the buffer has 70 bytes: 0 to 5 become zero and 6 to 69 keep 0xAB.
    std::fill(buffer.begin(), buffer.begin() + e.size, 0);
    FillValid(e, buffer.data());
    // The copy covers record and guard together, so one comparison after the five refused calls
    // shows that none of them wrote anything.
    const std::vector<BYTE> before = buffer;
    EXPECT_EQ(e.call(card.handle + 7, buffer.data(), e.size), kNuboErrorInvalidHandle);
    EXPECT_EQ(e.call(-1, buffer.data(), e.size), kNuboErrorInvalidHandle);
    EXPECT_EQ(e.call(card.handle, nullptr, e.size), kNuboErrorPointer);
    // The size must match exactly. For a 6-byte record both 5 and 7 are refused, although the
    // guard area would have room for the seventh byte.
    EXPECT_EQ(e.call(card.handle, buffer.data(), e.size - 1), kNuboErrorInvalidArgument);
    EXPECT_EQ(e.call(card.handle, buffer.data(), e.size + 1), kNuboErrorInvalidArgument);
    EXPECT_EQ(buffer, before);
    // A misaligned record is read and written in place, and no further.
    std::vector<BYTE> odd(e.size + 65, 0xAB);
    // One leading byte, the record, then 64 guard bytes: a 6-byte record lies at 1 to 6 and its
    // guard at 7 to 70.
    std::fill(odd.begin() + 1, odd.begin() + 1 + e.size, 0);
    FillValid(e, odd.data() + 1);
    // The accepted call comes after the comparison with the untouched copy, since a call that
    // reads state out may fill the record. From here on only the bytes around the record are
    // checked.
    EXPECT_EQ(e.call(card.handle, odd.data() + 1, e.size), 0);
    EXPECT_EQ(odd[0], 0xAB);
    EXPECT_TRUE(std::all_of(odd.begin() + 1 + e.size, odd.end(), [](BYTE b) { return b == 0xAB; }));
  }
}

TEST(EntryPointChecksTest, LibraryCallsCheckTheirArguments) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)});
  // NuboOpen reads this as the adapter wanted. Only adapter 0 is configured, so 5 is not found.
  DWORD number = 5;
  EXPECT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), kNuboErrorNoAdapter);
  EXPECT_EQ(NuboOpen(0, nullptr, kNuboStreamTs, 0), kNuboErrorPointer);
  EXPECT_EQ(NuboGetNumAvailAdapters(nullptr), kNuboErrorPointer);
  LONG handle;
  // With one adapter configured, 1 is the first number past the end.
  EXPECT_EQ(NuboAdapterGetHandle(1, &handle), kNuboErrorNoAdapter);
  EXPECT_EQ(NuboAdapterGetHandle(0, nullptr), kNuboErrorPointer);
  AdapterListEntry entry;
  DWORD count = 0;
  // One byte short of the 416 that the next call passes, so that there only the null pointer is
  // wrong.
  EXPECT_EQ(NuboGetListOfAvailAdapters(&entry, 415, &count, 0), kNuboErrorBufferTooSmall);
  EXPECT_EQ(NuboGetListOfAvailAdapters(nullptr, 416, &count, 0), kNuboErrorPointer);
  EXPECT_EQ(NuboAdapterGetRing3QueueAddr(card.handle, kNuboRingQueueTs, nullptr), kNuboErrorPointer);
  // A null pointer gives the invalid-argument code here, not the pointer code the calls above
  // return.
  EXPECT_EQ(NuboAdapterDelFixedKey(card.handle, nullptr, 4), kNuboErrorInvalidArgument);
  // The adapter number 0 fits the handle, and the callback is null. The next call has a callback
  // but names adapter 1.
  EXPECT_EQ(NuboAdapterSetSurpriseRemoval(card.handle, 1, 0, 3000, nullptr, nullptr, 0), kNuboErrorInvalidArgument);
  EXPECT_EQ(NuboAdapterSetSurpriseRemoval(card.handle, 1, 1, 3000, [](void*) -> DWORD { return 0; }, nullptr, 0),
            kNuboErrorInvalidArgument)
      << "registered for another adapter number";

  StreamRecord other{};
  other.dwStreamType = 8;
  EXPECT_EQ(NuboAdapterOpenStreams(card.handle, &other, sizeof other), kNuboErrorInvalidArgument);
  PidMaskRecord mask{};
  mask.dwStreamType = kNuboStreamTs;
  mask.dwPidCount = 40;
  mask.dwOperation = 1;
  EXPECT_EQ(NuboAdapterMaskPidSetExtra(card.handle, &mask, sizeof mask), kNuboErrorInvalidArgument);
  // The first PID is good and the second, 0x2001, lies above 0x1FFF, the largest 13-bit PID. The
  // refusal shows that the check goes past the first entry.
  mask.dwPidCount = 2;
  mask.awPids[0] = 0x100;
  mask.awPids[1] = 0x2001;
  EXPECT_EQ(NuboAdapterMaskPidSetExtra(card.handle, &mask, sizeof mask), kNuboErrorInvalidArgument);
  // Both PIDs are good now, which leaves the operation value 2 as the reason for the refusal.
  mask.awPids[1] = 0x101;
  mask.dwOperation = 2;
  EXPECT_EQ(NuboAdapterMaskPidSetExtra(card.handle, &mask, sizeof mask), kNuboErrorInvalidArgument);
  // PID 0x100 stood first in two refused records. Had the card applied entries while still
  // checking, it would show up here.
  EXPECT_TRUE(NuboControlPidMask(0).empty()) << "a refused record changes nothing";
}

TEST(EntryPointChecksTest, HandlesWorkOnlyWhileTheLibraryIsOpen) {
  ASSERT_EQ(NuboControlConfigure({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)}), 0);
  LONG handle = -1;
  EXPECT_EQ(NuboAdapterGetHandle(0, &handle), kNuboErrorNotReady);
  DWORD number = 0, count = 0;
  EXPECT_EQ(NuboGetNumAvailAdapters(&count), 0);
  EXPECT_EQ(count, 1u);
  // Opens are counted: two here need two closes below, and a third close is refused.
  ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
  ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
  ASSERT_EQ(NuboAdapterGetHandle(0, &handle), 0);
  TunerRecord r{};
  ASSERT_EQ(NuboClose(kNuboStreamTs), 0);
  EXPECT_EQ(NuboAdapterTunerGet(handle, &r, sizeof r), 0) << "still open once";
  ASSERT_EQ(NuboClose(kNuboStreamTs), 0);
  // The closed library is reported ahead of the handle, so the code is not-ready and not
  // invalid-handle.
  EXPECT_EQ(NuboAdapterTunerGet(handle, &r, sizeof r), kNuboErrorNotReady);
  EXPECT_EQ(NuboClose(kNuboStreamTs), kNuboErrorNotReady);
  NuboControlReset();
}

// Each session gets handles of its own: one from an earlier session, or from
// before the card was configured anew, is refused instead of reaching the
// adapter as if nothing had happened.
TEST(EntryPointChecksTest, AStaleHandleIsRefused) {
  ASSERT_EQ(NuboControlConfigure({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)}), 0);
  DWORD number = 0;
  LONG first = -1, again = -1, second = -1, third = -1;
  TunerRecord r{};
  ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
  ASSERT_EQ(NuboAdapterGetHandle(0, &first), 0);
  ASSERT_EQ(NuboAdapterGetHandle(0, &again), 0);
  EXPECT_EQ(again, first) << "one handle for the whole session";
  ASSERT_EQ(NuboClose(kNuboStreamTs), 0);
  ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
  ASSERT_EQ(NuboAdapterGetHandle(0, &second), 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(NuboAdapterTunerGet(first, &r, sizeof r), kNuboErrorInvalidHandle);
  EXPECT_EQ(NuboAdapterTunerGet(second, &r, sizeof r), 0);

  // No NuboClose comes before this. Configuring is accepted while the session is open, and
  // afterwards the second handle is stale.
  ASSERT_EQ(NuboControlConfigure({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)}), 0);
  ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
  ASSERT_EQ(NuboAdapterGetHandle(0, &third), 0);
  EXPECT_NE(third, second);
  EXPECT_EQ(NuboAdapterTunerGet(second, &r, sizeof r), kNuboErrorInvalidHandle);
  EXPECT_EQ(NuboAdapterTunerGet(third, &r, sizeof r), 0);
  NuboClose(kNuboStreamTs);
  NuboControlReset();
}

// The ring cannot be had: the transport stream stays closed and asking for
// the ring is refused, rather than handing out a null ring of an open stream.
TEST(EntryPointChecksTest, AStreamWhoseRingCannotBeAllocatedStaysClosed) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)});
  // Makes one ring allocation on adapter 0 fail, which is why the second OpenStreams below
  // succeeds.
  ASSERT_EQ(NuboControlFailRingAllocation(0, 1), 0);
  EXPECT_EQ(card.OpenStreams(), kNuboErrorOutOfMemory);
  StreamStateRecord state{};
  state.dwStreamType = kNuboStreamTs;
  ASSERT_EQ(NuboAdapterGetStreamState(card.handle, &state, sizeof state), 0);
  EXPECT_EQ(state.bOpen, 0);
  RingQueueHeader* header = nullptr;
  EXPECT_EQ(NuboAdapterGetRing3QueueAddr(card.handle, kNuboRingQueueTs, &header), kNuboErrorNotReady);
  EXPECT_EQ(card.Streaming(true), kNuboErrorNotReady);
  // The next try gets its ring.
  ASSERT_EQ(card.OpenStreams(), 0);
  EXPECT_NE(card.Ring(), nullptr);
}

TEST(EntryPointChecksTest, ForcedResultsLastForTheirCountOrUntilClearedAndCallsAreLogged) {
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)});
  // In a 32-bit LONG this is negative, -2147439958. The forced calls must return it unchanged.
  const LONG failure = static_cast<LONG>(0x8000AAAAu);
  TunerRecord r{};
  ASSERT_EQ(NuboControlFailCall("NuboAdapterTunerGet", failure, 2), 0);
  EXPECT_EQ(NuboAdapterTunerGet(card.handle, &r, sizeof r), failure);
  EXPECT_EQ(NuboAdapterTunerGet(card.handle, &r, sizeof r), failure);
  EXPECT_EQ(NuboAdapterTunerGet(card.handle, &r, sizeof r), 0);

  // A count of -1 has no limit, so the failure lasts until the call with count 0 clears it.
  ASSERT_EQ(NuboControlFailCall("NuboAdapterOpenStreams", failure, -1), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(card.OpenStreams(), failure);
  EXPECT_EQ(NuboControlFailCall("NuboAdapterOpenStreams", 0, 0), 0);
  EXPECT_EQ(card.OpenStreams(), 0);

  // A forced success does no work: the pointer stays null, as callers must expect.
  ASSERT_EQ(NuboControlFailCall("NuboAdapterGetRing3QueueAddr", 0, 1), 0);
  RingQueueHeader* header = nullptr;
  EXPECT_EQ(NuboAdapterGetRing3QueueAddr(card.handle, kNuboRingQueueTs, &header), 0);
  EXPECT_EQ(header, nullptr);

  ASSERT_EQ(NuboControlFailCall("NuboOpen", failure, 1), 0);
  DWORD number = 0;
  EXPECT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), failure);

  // An unknown name is refused, so a misspelt one cannot pass as a forced failure that never
  // happens.
  EXPECT_EQ(NuboControlFailCall("NuboNoSuchCall", failure, 1), kNuboErrorInvalidArgument);
  // Forced or not, every call is logged once, in order.
  NuboControlClearCallLog();
  NuboAdapterTunerGet(card.handle, &r, sizeof r);
  // This call fails on its null pointer and must appear in the log all the same.
  NuboOpen(0, nullptr, kNuboStreamTs, 0);
  EXPECT_EQ(NuboControlCallLog(), (std::vector<std::string>{"NuboAdapterTunerGet", "NuboOpen"}));
  // -1 is the only negative count with a meaning; -2 is refused.
  EXPECT_EQ(NuboControlFailCall("NuboAdapterTunerGet", failure, -2), kNuboErrorInvalidArgument);
}

}  // namespace
}  // namespace nubo_test
