// Source names through IFileSourceFilter: the parser's table of names, and
// Load on a filter, with and without an open adapter on the simulated card's
// default transponder (mpeg2-mp2.ts: video 0x100, audio 0x101).
#include <gtest/gtest.h>

#include "filter/CVideoSourceStream.h"
#include "filter/SourceName.h"
#include "include/AVSrcGuids.h"
#include "platform/com/TaskMem.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;

TEST(SourceName, ParsesUpToFourNumbersAfterTheScheme) {
  // S_OK with found false means a name that asks for no PIDs, which is different from a failure.
  // Up to eight digits are accepted and then cut to 16 bits, so 70000 becomes 70000 - 65536 =
  // 4464. An empty first number fails, while an empty later one counts as 0.
  const struct {
    const char* name;
    HRESULT hr;
    bool found;
    std::array<WORD, 4> values;
  } cases[] = {
      {"dvb://256/257", S_OK, true, {256, 257, 0, 0}},
      {"x://1-2.3,4/5", S_OK, true, {1, 2, 3, 4}},
      {"dvb://0/0", S_OK, false, {}},
      {"no scheme 256/257", S_OK, false, {}},
      {"dvb://123456789/1", E_FAIL, false, {}},
      {"dvb://12345678/1", S_OK, true, {static_cast<WORD>(12345678 % 65536), 1, 0, 0}},
      {"dvb://9000/256", S_OK, true, {9000, 256, 0, 0}},
      {"dvb://9000/8191", E_FAIL, false, {}},
      {"dvb://70000/2", S_OK, true, {4464, 2, 0, 0}},
      {"dvb:///257", E_FAIL, false, {}},
      {"dvb://256//7", S_OK, true, {256, 0, 7, 0}},
      {"dvb://256", S_OK, true, {256, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SourceNamePids got;
    EXPECT_EQ(ParseSourceName(c.name, &got), c.hr) << c.name;
    EXPECT_EQ(got.found, c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(got.values, c.values) << c.name;
    }
  }
  SourceNamePids got;
  EXPECT_EQ(ParseSourceName(nullptr, &got), E_POINTER);
}

// The buffer must hold six entries, because GetAvPids is given no length.
std::vector<WORD> RequestedPids(CAVSrcFilter* filter) {
  std::vector<WORD> pids(6);
  EXPECT_EQ(filter->GetAvPids(pids.data()), S_OK);
  return pids;
}

TEST(SourceName, LoadAppliesTheNamedPids) {
  FilterOnCard filter;
  EXPECT_EQ(filter->Load(nullptr, nullptr), E_POINTER);
  // Without an adapter the PIDs are stored but cannot be applied.
  EXPECT_EQ(filter->Load(u"dvb://9000/256", nullptr), E_FAIL);
  // The failed Load still stored its number, so a failure here does not mean that nothing changed.
  EXPECT_EQ(RequestedPids(filter.filter)[0], 9000);
  // Load succeeds although ParseSourceName rejects such a number with E_FAIL.
  EXPECT_EQ(filter->Load(u"dvb://123456789/1", nullptr), S_OK);
  EXPECT_EQ(RequestedPids(filter.filter)[0], 9000) << "a nine-digit number changes nothing";

  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  ASSERT_EQ(filter->Load(u"dvb://256/257/5/6", nullptr), S_OK);
  // The third and fourth numbers land in entries 3 and 4; entries 2 and 5 stay 0.
  EXPECT_EQ(RequestedPids(filter.filter), (std::vector<WORD>{256, 257, 0, 5, 6, 0}));
  EXPECT_EQ(filter->VideoPin()->wPid.load(), 256) << "applied";
  // Neither of the next two names yields PIDs, so both loads succeed and leave the 256 from before
  // in place.
  EXPECT_EQ(filter->Load(u"dvb://0/0", nullptr), S_OK);
  EXPECT_EQ(filter->Load(u"plain name", nullptr), S_OK);
  EXPECT_EQ(RequestedPids(filter.filter)[0], 256);

  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(filter->GetCurFile(nullptr, &mt), E_POINTER);
  EXPECT_EQ(filter->GetCurFile(&name, nullptr), E_POINTER);
  ASSERT_EQ(filter->GetCurFile(&name, &mt), S_OK);
  // The latest name is kept even though it carried no PIDs.
  EXPECT_EQ(std::u16string(name), u"plain name");
  CoTaskMemFree(name);
}

TEST(SourceName, NothingLoadedIsNoCurrentFile) {
  FilterOnCard filter;
  // Starts as a non-null dummy, so the null check below proves that GetCurFile clears the pointer
  // when it fails.
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(filter->GetCurFile(&name, &mt), E_FAIL);
  EXPECT_EQ(name, nullptr);
}

TEST(SourceName, OnePropertyPage) {
  FilterOnCard filter;
  CAUUID pages{};
  ASSERT_EQ(filter->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_SatelliteInfoPage);
  // The caller owns the page array and has to free it.
  CoTaskMemFree(pages.pElems);
  platform::FailNextTaskMemAllocs(1);
  EXPECT_EQ(filter->GetPages(&pages), E_OUTOFMEMORY);
  // Takes back the forced failure so that it cannot reach later allocations.
  platform::FailNextTaskMemAllocs(0);
  EXPECT_EQ(filter->GetPages(nullptr), E_POINTER);
}

}  // namespace
