// Tuning records to Linux frontend requests: satellite SEC steps built from
// the switch control word, delivery systems, and the codes of the records in
// the kernel's units; refused records say why.
#include <gtest/gtest.h>

#include <map>

#include "driver/NuboDll.h"
#include "driver/linuxdvb/TuningPlan.h"

namespace linuxdvb {
namespace {

// Checks how PlanTuning turns a TunerRecord into a TuningPlan: a list of attempts, each with a
// delivery system and its frontend properties, plus the SEC settings for satellite. The tests
// start from zeroed records, set a few fields and compare the plan with the values the kernel
// expects. A result of 0 has to be asserted before a plan is read, because the first attempt is
// taken without looking whether there is one. Refusals are judged by the error code and by a piece
// of the text left in why.
const std::vector<fe_delivery_system_t> kSatellite = {SYS_DVBS, SYS_DVBS2};

// The properties of the plan's first attempt.
std::map<unsigned, unsigned> Properties(const TuningPlan& plan) {
  // Building a map drops the order of the properties and keeps the first of two with the same
  // command. Callers look values up with at(), which throws on a missing command and so fails the
  // test. The order itself is compared in EachSystemGetsOnlyThePropertiesItsListHolds, which reads
  // the vector directly.
  return {plan.attempts.front().properties.begin(), plan.attempts.front().properties.end()};
}

TEST(TuningPlan, SatelliteRecordsBecomeSecStepsAndTheIntermediateFrequency) {
  struct Case {
    const char* name;
    DWORD polarity, tone, word;
    bool voltage18, toneOn;
    SecPlan::Switch kind;
    BYTE data;
  };
  // Polarity 0 asks for 18 V and polarity 1 for the lower voltage. The upper half of the word
  // picks the kind of switch: 0x1 is a tone burst, 0x2 a committed switch. In the low nibble bit 0
  // follows the tone, bit 1 is set for polarity 0, and the bits above them select the input. So
  // 0x20087 is tone 1, polarity 0 and bit 2, and its nibble 7 under 0xF0 gives the data byte 0xF7;
  // 0x20088 gives 0xF8.
  const Case cases[] = {
      {"high, no switch", 0, 0, 0, true, false, SecPlan::Switch::kNone, 0},
      {"low, 22 kHz", 1, 1, 0, false, true, SecPlan::Switch::kNone, 0},
      // The word the filter builds for selection 4, tone 1, polarity 0.
      {"committed position B", 0, 1, 0x20087, true, true, SecPlan::Switch::kCommitted, 0xF7},
      {"committed option B, low", 1, 0, 0x20088, false, false, SecPlan::Switch::kCommitted, 0xF8},
      {"tone burst A", 1, 0, 0x10080, false, false, SecPlan::Switch::kBurstA, 0},
      {"tone burst B", 0, 0, 0x10086, true, false, SecPlan::Switch::kBurstB, 0},
  };
  for (const Case& c : cases) {
    TunerRecord r{};
    r.dwFrequency = 11778000;
    r.dwLnbFrequency = 9750000;
    r.dwSymbolRate = 27500;
    r.dwFec = 3;
    r.dwPolarity = c.polarity;
    r.dwLnbTone = c.tone;
    r.dwSwitchControlWord = c.word;
    TuningPlan plan;
    std::string why;
    ASSERT_EQ(PlanTuning(r, TunerLayout::kSatellite, kSatellite, &plan, &why), 0) << c.name << ": " << why;
    // The call leaves out the order argument, and with both systems available DVB-S then comes
    // first.
    EXPECT_EQ(plan.attempts.front().system, SYS_DVBS) << c.name;
    ASSERT_TRUE(plan.hasSec) << c.name;
    EXPECT_EQ(plan.sec.voltage18, c.voltage18) << c.name;
    EXPECT_EQ(plan.sec.toneOn, c.toneOn) << c.name;
    EXPECT_EQ(plan.sec.switchKind, c.kind) << c.name;
    // The data byte has a meaning for a committed switch only; the 0 in the other rows is a filler
    // and is not compared.
    if (c.kind == SecPlan::Switch::kCommitted) {
      EXPECT_EQ(plan.sec.committedData, c.data) << c.name;
    }
    const auto p = Properties(plan);
    // Satellite frequencies stay in kHz: 11778000 less the LNB's 9750000 leaves 2028000. The
    // symbol rate does change unit, from 27500 thousand to 27500000 symbols a second, and FEC code
    // 3 becomes FEC_3_4.
    EXPECT_EQ(p.at(DTV_FREQUENCY), 2028000u) << c.name;
    EXPECT_EQ(p.at(DTV_SYMBOL_RATE), 27500000u) << c.name;
    EXPECT_EQ(p.at(DTV_INNER_FEC), static_cast<unsigned>(FEC_3_4)) << c.name;
  }
}

TEST(TuningPlan, SatelliteWithoutAnLnbFrequencyTunesTheFrequencyItselfAndS2OnlyFrontendsGetS2) {
  // With dwLnbFrequency left at 0 nothing is subtracted, so 1200000 kHz goes through as it stands.
  // The FEC code, also left at 0, has to come out as FEC_AUTO.
  TunerRecord r{};
  r.dwFrequency = 1200000;
  r.dwSymbolRate = 22000;
  TuningPlan plan;
  std::string why;
  ASSERT_EQ(PlanTuning(r, TunerLayout::kSatellite, {SYS_DVBS2}, &plan, &why), 0) << why;
  EXPECT_EQ(plan.attempts.front().system, SYS_DVBS2);
  EXPECT_EQ(Properties(plan).at(DTV_FREQUENCY), 1200000u);
  EXPECT_EQ(Properties(plan).at(DTV_INNER_FEC), static_cast<unsigned>(FEC_AUTO));
}

TEST(TuningPlan, CableAndTerrestrialTakeHertzAndTheirOwnCodes) {
  // Cable and terrestrial frequencies are passed in Hz, unlike satellite: 474000 kHz becomes
  // 474000000. The plan must also say that it has no SEC part.
  TunerRecord cable{};
  cable.dwFrequency = 474000;
  cable.dwSymbolRate = 6900;
  cable.dwModulation = 256;
  TuningPlan plan;
  std::string why;
  ASSERT_EQ(PlanTuning(cable, TunerLayout::kCable, {SYS_DVBC_ANNEX_A}, &plan, &why), 0) << why;
  EXPECT_EQ(plan.attempts.front().system, SYS_DVBC_ANNEX_A);
  EXPECT_FALSE(plan.hasSec);
  EXPECT_EQ(Properties(plan).at(DTV_FREQUENCY), 474000000u);
  EXPECT_EQ(Properties(plan).at(DTV_SYMBOL_RATE), 6900000u);
  EXPECT_EQ(Properties(plan).at(DTV_MODULATION), static_cast<unsigned>(QAM_256));

  // A bandwidth of 0 in the record means none was given, while an expectedBandwidth of 0 means the
  // property must be absent from the plan.
  struct Case {
    DWORD system, bandwidthKHz, modulation;
    std::vector<fe_delivery_system_t> systems;
    fe_delivery_system_t expected;
    unsigned expectedBandwidth;
    fe_modulation_t expectedModulation;
  };
  // System code 0 leaves the choice to the frontend's list, which gives DVB-T before DVB-T2; code
  // 2 insists on DVB-T2. Without a bandwidth DVB-T gets 8 MHz, and without a modulation it gets
  // QAM_AUTO where ATSC gets VSB_8. In the last row modulation 256 moves code 3 from ATSC to annex
  // B.
  const Case cases[] = {
      {0, 0, 0, {SYS_DVBT, SYS_DVBT2}, SYS_DVBT, 8000000, QAM_AUTO},
      {2, 7000, 64, {SYS_DVBT, SYS_DVBT2}, SYS_DVBT2, 7000000, QAM_64},
      {0, 0, 0, {SYS_ATSC}, SYS_ATSC, 0, VSB_8},
      {3, 0, 256, {SYS_ATSC, SYS_DVBC_ANNEX_B}, SYS_DVBC_ANNEX_B, 0, QAM_256},
  };
  for (const Case& c : cases) {
    TunerRecord r{};
    r.dwFrequency = 578000;
    r.dwModulation = c.modulation;
    r.adwTerrestrial[1] = c.bandwidthKHz;
    r.adwTerrestrial[2] = c.system;
    // The same plan object served the cable record and serves every row here, so PlanTuning has to
    // replace the attempts. If it appended, front() would still be the cable attempt.
    ASSERT_EQ(PlanTuning(r, TunerLayout::kTerrestrial, c.systems, &plan, &why), 0) << why;
    EXPECT_EQ(plan.attempts.front().system, c.expected);
    const auto p = Properties(plan);
    EXPECT_EQ(p.at(DTV_FREQUENCY), 578000000u);
    EXPECT_EQ(p.at(DTV_MODULATION), static_cast<unsigned>(c.expectedModulation));
    if (c.expectedBandwidth != 0) {
      EXPECT_EQ(p.at(DTV_BANDWIDTH_HZ), c.expectedBandwidth);
    } else {
      EXPECT_EQ(p.count(DTV_BANDWIDTH_HZ), 0u);
    }
  }
}

// libdvbv5 refuses to store a property its list for the system lacks, and
// the whole tune fails: each system gets exactly its own.
TEST(TuningPlan, EachSystemGetsOnlyThePropertiesItsListHolds) {
  struct Case {
    const char* name;
    TunerLayout family;
    std::vector<fe_delivery_system_t> systems;
    DWORD system, modulation;
    fe_delivery_system_t expected;
    std::vector<unsigned> commands;
  };
  // Code 3 with modulation 8 stays ATSC, while a QAM modulation or code 6 leads to annex B. DVB-C
  // is the one system here that takes a symbol rate and an FEC, and ISDB-T goes without a
  // modulation.
  const Case cases[] = {
      {"ATSC", TunerLayout::kTerrestrial, {SYS_ATSC, SYS_DVBC_ANNEX_B}, 3, 8, SYS_ATSC, {DTV_FREQUENCY, DTV_MODULATION}},
      {"annex B by QAM on an ATSC tuner", TunerLayout::kTerrestrial, {SYS_ATSC, SYS_DVBC_ANNEX_B}, 0, 256,
       SYS_DVBC_ANNEX_B, {DTV_FREQUENCY, DTV_MODULATION}},
      {"annex B by its code", TunerLayout::kTerrestrial, {SYS_ATSC, SYS_DVBC_ANNEX_B}, 6, 64, SYS_DVBC_ANNEX_B,
       {DTV_FREQUENCY, DTV_MODULATION}},
      {"ISDB-T", TunerLayout::kTerrestrial, {SYS_ISDBT}, 4, 0, SYS_ISDBT, {DTV_FREQUENCY, DTV_BANDWIDTH_HZ, DTV_INVERSION}},
      {"DVB-C on a multi-standard frontend", TunerLayout::kTerrestrial, {SYS_DVBT, SYS_DVBC_ANNEX_A}, 5, 256,
       SYS_DVBC_ANNEX_A, {DTV_FREQUENCY, DTV_MODULATION, DTV_INVERSION, DTV_SYMBOL_RATE, DTV_INNER_FEC}},
  };
  for (const Case& c : cases) {
    TunerRecord r{};
    r.dwFrequency = 578000;
    // Each record carries a symbol rate, even for systems that have no such property, so its
    // absence from their lists shows that the planner left it out.
    r.dwSymbolRate = 6900;
    r.dwModulation = c.modulation;
    r.adwTerrestrial[2] = c.system;
    TuningPlan plan;
    std::string why;
    // The layout goes through FamilyOfRecord first, because the record's system code can ask for
    // cable on a frontend whose family is terrestrial, as code 5 does.
    ASSERT_EQ(PlanTuning(r, FamilyOfRecord(r, c.family, c.systems), c.systems, &plan, &why), 0) << c.name << ": " << why;
    ASSERT_EQ(plan.attempts.size(), 1u) << c.name;
    EXPECT_EQ(plan.attempts[0].system, c.expected) << c.name;
    std::vector<unsigned> commands;
    for (const auto& [command, value] : plan.attempts[0].properties) commands.push_back(command);
    // Vectors are compared, so the order of the commands counts as well as which ones are there.
    EXPECT_EQ(commands, c.commands) << c.name;
  }
}

// The kernel does not tell DVB-S from DVB-S2: each is an attempt of its own.
TEST(TuningPlan, SatelliteTriesDvbSThenDvbS2QpskThen8pskOrTheReverse) {
  TunerRecord r{};
  r.dwFrequency = 11778000;
  r.dwLnbFrequency = 9750000;
  r.dwSymbolRate = 27500;
  struct Case {
    std::vector<fe_delivery_system_t> systems;
    SatelliteOrder order;
    std::vector<std::string> names;
  };
  // The order only moves DVB-S before or after the pair of DVB-S2 attempts; QPSK stays ahead of
  // 8PSK. With a single system available the order changes nothing.
  const Case cases[] = {
      {kSatellite, SatelliteOrder::kS2Last, {"DVB-S", "DVB-S2 QPSK", "DVB-S2 8PSK"}},
      {kSatellite, SatelliteOrder::kS2First, {"DVB-S2 QPSK", "DVB-S2 8PSK", "DVB-S"}},
      {{SYS_DVBS2}, SatelliteOrder::kS2Last, {"DVB-S2 QPSK", "DVB-S2 8PSK"}},
      {{SYS_DVBS}, SatelliteOrder::kS2First, {"DVB-S"}},
  };
  for (const Case& c : cases) {
    TuningPlan plan;
    std::string why;
    ASSERT_EQ(PlanTuning(r, TunerLayout::kSatellite, c.systems, &plan, &why, c.order), 0) << why;
    std::vector<std::string> names;
    for (const TuningAttempt& a : plan.attempts) {
      names.push_back(a.name);
      const std::map<unsigned, unsigned> p(a.properties.begin(), a.properties.end());
      // The two DVB-S2 attempts differ by their modulation and must state it, whereas a DVB-S
      // attempt must not carry the property.
      EXPECT_EQ(p.count(DTV_MODULATION), a.system == SYS_DVBS2 ? 1u : 0u) << a.name;
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST(TuningPlan, RecordsTheFrontendCannotCarryOutAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    TunerLayout family;
    std::vector<fe_delivery_system_t> systems;
    TunerRecord record;
    LONG result;
    const char* why;
  };
  // Each record has one bad field and zeros elsewhere, the frequency included, so the reason
  // reported has to be the one under test. The switch kind is read from the upper half of the
  // word: 0x30080 is kind 3.
  TunerRecord tone33{};
  tone33.dwLnbTone = 2;
  TunerRecord badFec{};
  badFec.dwFec = 7;
  TunerRecord badKind{};
  badKind.dwSwitchControlWord = 0x30080;
  TunerRecord badModulation{};
  badModulation.dwModulation = 100;
  TunerRecord t2{};
  t2.adwTerrestrial[2] = 2;
  // An unknown FEC or modulation code is an invalid argument. A tone, switch kind or delivery
  // system that cannot be provided is reported as not supported.
  const Case cases[] = {
      {"33 kHz tone", TunerLayout::kSatellite, kSatellite, tone33, kNuboErrorNotSupported, "33 kHz"},
      {"FEC 7", TunerLayout::kSatellite, kSatellite, badFec, kNuboErrorInvalidArgument, "FEC code 7"},
      {"switch kind 3", TunerLayout::kSatellite, kSatellite, badKind, kNuboErrorNotSupported, "kind 3"},
      {"modulation 100", TunerLayout::kCable, {SYS_DVBC_ANNEX_A}, badModulation, kNuboErrorInvalidArgument,
       "modulation code 100"},
      {"DVB-T2 on a DVB-T frontend", TunerLayout::kTerrestrial, {SYS_DVBT}, t2, kNuboErrorNotSupported,
       "no such terrestrial system"},
  };
  for (const Case& c : cases) {
    TuningPlan plan;
    std::string why;
    EXPECT_EQ(PlanTuning(c.record, c.family, c.systems, &plan, &why), c.result) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
}

TEST(TuningPlan, FamilyComesFromTheDeliverySystems) {
  TunerLayout family;
  // A list that mixes cable and terrestrial systems counts as terrestrial, even with the cable
  // system first. The variable family starts without a value, so it may be read only after
  // FamilyOf has returned true.
  ASSERT_TRUE(FamilyOf({SYS_DVBC_ANNEX_A, SYS_DVBT, SYS_DVBT2}, &family));
  EXPECT_EQ(family, TunerLayout::kTerrestrial);
  ASSERT_TRUE(FamilyOf({SYS_DVBC_ANNEX_A}, &family));
  EXPECT_EQ(TunerTypeOf(family), 1);
  ASSERT_TRUE(FamilyOf({SYS_DVBS2}, &family));
  EXPECT_EQ(TunerTypeOf(family), 0);
  EXPECT_FALSE(FamilyOf({SYS_DAB}, &family));
}

}  // namespace
}  // namespace linuxdvb
