/*
 * Turns a tuning record into an ordered list of frontend requests, or refuses it with a reason.
 * FamilyOf and FamilyOfRecord tell satellite, terrestrial and cable apart; PlanTuning then empties
 * the plan and hands the record to that family's planner. The terrestrial planner passes the
 * record on to the cable one when it names a cable system, or asks for QAM on an ATSC tuner that
 * also has annex B. The planners write to the plan only after their last check, so a refused
 * record leaves it empty.
 */
#include "driver/linuxdvb/TuningPlan.h"

#include <algorithm>

#include "driver/NuboDll.h"

namespace linuxdvb {

namespace {

bool Has(const std::vector<fe_delivery_system_t>& systems, fe_delivery_system_t system) {
  return std::find(systems.begin(), systems.end(), system) != systems.end();
}

// The code is the index into the table: 3 gives FEC_3_4, while 7 is out of range and leaves *fec
// unset.
bool FecOf(DWORD code, fe_code_rate_t* fec) {
  static constexpr fe_code_rate_t kRates[] = {FEC_AUTO, FEC_1_2, FEC_2_3, FEC_3_4, FEC_5_6, FEC_7_8, FEC_AUTO};
  if (code >= std::size(kRates)) return false;
  *fec = kRates[code];
  return true;
}

// The caller supplies what code 0 means, because it differs by system: QAM_AUTO in general, 8-VSB
// for ATSC. An unknown code leaves *modulation unset.
bool ModulationOf(DWORD code, fe_modulation_t automatic, fe_modulation_t* modulation) {
  switch (code) {
    case 0: *modulation = automatic; return true;
    case 4: *modulation = QPSK; return true;
    case 8: *modulation = VSB_8; return true;
    case 16: *modulation = QAM_16; return true;
    case 32: *modulation = QAM_32; return true;
    case 64: *modulation = QAM_64; return true;
    case 128: *modulation = QAM_128; return true;
    case 256: *modulation = QAM_256; return true;
    default: return false;
  }
}

// Returns the result code so that a planner can set the reason and leave in one statement. The
// default marks a bad value in the record; kNuboErrorNotSupported is passed where the request
// cannot be carried out.
LONG Refuse(std::string* why, const std::string& text, LONG result = kNuboErrorInvalidArgument) {
  *why = text;
  return result;
}

using Properties = std::vector<std::pair<unsigned, unsigned>>;

LONG PlanSatellite(const TunerRecord& r, const std::vector<fe_delivery_system_t>& systems, SatelliteOrder order,
                   TuningPlan* plan, std::string* why) {
  // Without an LNB frequency the frequency is the one the frontend receives.
  const DWORD lnb = r.dwLnbFrequency;
  // The difference is taken the larger way round, since unsigned subtraction would wrap for an LNB
  // above the signal. 11778000 with an LNB of 10600000 gives 1178000; 3800000 with 5150000 gives
  // 1350000.
  const DWORD intermediate = lnb == 0 ? r.dwFrequency : (r.dwFrequency > lnb ? r.dwFrequency - lnb : lnb - r.dwFrequency);
  fe_code_rate_t fec;
  if (!FecOf(r.dwFec, &fec)) return Refuse(why, "FEC code " + std::to_string(r.dwFec) + " is not one of 0 to 6");
  // Codes above 3 are refused first, as unknown. Codes 2 and 3 are known but get "not supported"
  // below, and that test alone would catch the unknown ones too.
  if (r.dwLnbTone > 3) return Refuse(why, "tone selection " + std::to_string(r.dwLnbTone) + " is not one of 0 to 3");
  if (r.dwLnbTone >= 2)
    return Refuse(why, "a Linux DVB frontend has only the 22 kHz tone, not " + std::string(r.dwLnbTone == 2 ? "33" : "44") + " kHz",
                  kNuboErrorNotSupported);
  SecPlan sec;
  // Only bit 0 counts: polarity 0 asks for 18 V, polarity 1 does not.
  sec.voltage18 = (r.dwPolarity & 1) == 0;
  sec.toneOn = r.dwLnbTone == 1;
  const DWORD word = r.dwSwitchControlWord;
  // The upper 16 bits give the kind of switch and the lower ones its data.
  switch (word >> 16) {
    case 0:
      // Only a word that is zero altogether means "no switch". A word of 5 has data bits but no
      // kind, so it is refused.
      if (word != 0) return Refuse(why, "switch control word " + std::to_string(word) + " has no kind");
      break;
    case 1:
      // Bit 2 picks the burst: 0x00010000 gives A, 0x00010004 gives B.
      sec.switchKind = (word & 0x4) ? SecPlan::Switch::kBurstB : SecPlan::Switch::kBurstA;
      break;
    case 2:
      // The low four bits are merged into the command's data byte: 0x00020005 gives 0xF5.
      sec.switchKind = SecPlan::Switch::kCommitted;
      // Option, position, polarisation and band bits are the command's own.
      sec.committedData = static_cast<BYTE>(0xF0 | (word & 0x0F));
      break;
    default:
      return Refuse(why, "switch control word kind " + std::to_string(word >> 16) + " is not 1 or 2",
                    kNuboErrorNotSupported);
  }
  // Checked after the record's own values, so a bad code is reported as such even on a frontend
  // without satellite reception.
  if (!Has(systems, SYS_DVBS) && !Has(systems, SYS_DVBS2))
    return Refuse(why, "the frontend has no satellite system", kNuboErrorNotSupported);
  plan->hasSec = true;
  plan->sec = sec;
  // The kernel takes satellite frequencies in kHz, so the frequency is not scaled as it is for
  // cable and terrestrial. The symbol rate is: 27500 becomes 27500000 symbols per second.
  const Properties common = {{DTV_FREQUENCY, intermediate},
                             {DTV_SYMBOL_RATE, r.dwSymbolRate * 1000},
                             {DTV_INNER_FEC, static_cast<unsigned>(fec)},
                             {DTV_INVERSION, INVERSION_AUTO}};
  std::vector<TuningAttempt> s, s2;
  if (Has(systems, SYS_DVBS)) s.push_back({SYS_DVBS, common, "DVB-S"});
  if (Has(systems, SYS_DVBS2)) {
    // The record's modulation code is not read for satellite. DVB-S2 becomes one attempt for each
    // of the two modulations instead.
    for (const auto& [modulation, name] : {std::pair{QPSK, "DVB-S2 QPSK"}, std::pair{PSK_8, "DVB-S2 8PSK"}}) {
      TuningAttempt attempt{SYS_DVBS2, common, name};
      attempt.properties.push_back({DTV_MODULATION, static_cast<unsigned>(modulation)});
      // Roll-off and pilot go only into the DVB-S2 attempts, which is why they are not among the
      // common properties.
      attempt.properties.push_back({DTV_ROLLOFF, ROLLOFF_AUTO});
      attempt.properties.push_back({DTV_PILOT, PILOT_AUTO});
      s2.push_back(std::move(attempt));
    }
  }
  // With both systems present, kS2Last gives DVB-S, S2 QPSK, S2 8PSK, and kS2First gives S2 QPSK,
  // S2 8PSK, DVB-S. With one system the other list is empty and the order makes no difference.
  std::vector<TuningAttempt>& first = order == SatelliteOrder::kS2First ? s2 : s;
  std::vector<TuningAttempt>& second = order == SatelliteOrder::kS2First ? s : s2;
  plan->attempts = std::move(first);
  plan->attempts.insert(plan->attempts.end(), second.begin(), second.end());
  return 0;
}

// DVB-C: annex A or C with symbol rate and FEC, annex B (US cable) without;
// `annexB` asks for annex B even where A is there.
LONG PlanCable(const TunerRecord& r, const std::vector<fe_delivery_system_t>& systems, bool annexB, TuningPlan* plan,
               std::string* why) {
  fe_delivery_system_t system = SYS_UNDEFINED;
  if (annexB) {
    // There is no fallback here: without annex B the system stays undefined and the request is
    // refused below.
    if (Has(systems, SYS_DVBC_ANNEX_B)) system = SYS_DVBC_ANNEX_B;
  } else {
    // The order of this list is the preference; annex B is taken only when the frontend has
    // neither A nor C.
    for (fe_delivery_system_t s : {SYS_DVBC_ANNEX_A, SYS_DVBC_ANNEX_C, SYS_DVBC_ANNEX_B})
      if (Has(systems, s)) {
        system = s;
        break;
      }
  }
  if (system == SYS_UNDEFINED) return Refuse(why, "the frontend has no such cable system", kNuboErrorNotSupported);
  fe_modulation_t modulation;
  // 8-VSB is a valid code for ModulationOf but not for cable, hence the extra test.
  if (!ModulationOf(r.dwModulation, QAM_AUTO, &modulation) || modulation == VSB_8)
    return Refuse(why, "modulation code " + std::to_string(r.dwModulation) + " is not 0, 4, 16, 32, 64, 128 or 256");
  // Cable frequencies go to the kernel in Hz: 474000 in the record becomes 474000000.
  TuningAttempt attempt{system, {{DTV_FREQUENCY, r.dwFrequency * 1000}, {DTV_MODULATION, static_cast<unsigned>(modulation)}},
                        SystemName(system)};
  if (system != SYS_DVBC_ANNEX_B) {
    attempt.properties.push_back({DTV_INVERSION, INVERSION_AUTO});
    attempt.properties.push_back({DTV_SYMBOL_RATE, r.dwSymbolRate * 1000});
    // The inner FEC is left to the frontend; the record's FEC code is not read for cable.
    attempt.properties.push_back({DTV_INNER_FEC, FEC_AUTO});
  }
  plan->attempts = {std::move(attempt)};
  return 0;
}

// A plain range test, so a code such as 20 passes too; ModulationOf in the cable planner then
// refuses it.
bool IsQam(DWORD modulationCode) { return modulationCode >= 16 && modulationCode <= 256; }

LONG PlanTerrestrial(const TunerRecord& r, const std::vector<fe_delivery_system_t>& systems, TuningPlan* plan,
                     std::string* why) {
  // Indexed by terrestrial parameter 3. Entry 0 stands for "take the frontend's first" and is
  // resolved below.
  static constexpr fe_delivery_system_t kChoices[] = {SYS_UNDEFINED, SYS_DVBT, SYS_DVBT2, SYS_ATSC, SYS_ISDBT};
  const DWORD choice = r.adwTerrestrial[2];
  // Must come before the range check, since 5 and 6 lie past the end of the table.
  if (choice == 5 || choice == 6) return PlanCable(r, systems, choice == 6, plan, why);
  if (choice >= std::size(kChoices))
    return Refuse(why, "terrestrial parameter 3 (system) " + std::to_string(choice) + " is not 0 to 6");
  fe_delivery_system_t system = kChoices[choice];
  if (system == SYS_UNDEFINED) {
    // The first match in this order wins. Without a match the system stays SYS_UNDEFINED, which
    // the Has check below turns into a refusal.
    for (fe_delivery_system_t s : {SYS_DVBT, SYS_DVBT2, SYS_ISDBT, SYS_ATSC})
      if (Has(systems, s)) {
        system = s;
        break;
      }
  }
  // QAM on an ATSC tuner is US cable: annex B.
  if (system == SYS_ATSC && IsQam(r.dwModulation) && Has(systems, SYS_DVBC_ANNEX_B))
    return PlanCable(r, systems, true, plan, why);
  if (!Has(systems, system)) return Refuse(why, "the frontend has no such terrestrial system", kNuboErrorNotSupported);
  fe_modulation_t modulation;
  // Code 0 has to become 8-VSB for ATSC, because the check below accepts nothing else.
  if (!ModulationOf(r.dwModulation, system == SYS_ATSC ? VSB_8 : QAM_AUTO, &modulation))
    return Refuse(why, "modulation code " + std::to_string(r.dwModulation) + " is not 0, 4, 8, 16, 32, 64, 128 or 256");
  TuningAttempt attempt{system, {{DTV_FREQUENCY, r.dwFrequency * 1000}}, SystemName(system)};
  if (system == SYS_ATSC) {
    // QAM reaches this point only when the frontend has no annex B to take it.
    if (modulation != VSB_8) return Refuse(why, "ATSC carries 8-VSB (modulation code 8 or 0)");
    attempt.properties.push_back({DTV_MODULATION, VSB_8});
    plan->attempts = {std::move(attempt)};
    // ATSC ends here, so its record's FEC code and bandwidth are neither checked nor used.
    return 0;
  }
  fe_code_rate_t fec;
  if (!FecOf(r.dwFec, &fec)) return Refuse(why, "FEC code " + std::to_string(r.dwFec) + " is not one of 0 to 6");
  // Zero selects the default, 6 MHz for ISDB-T and 8 MHz otherwise. A given 7000 becomes 7000000
  // Hz below.
  const DWORD bandwidthKHz = r.adwTerrestrial[1] != 0 ? r.adwTerrestrial[1] : (system == SYS_ISDBT ? 6000 : 8000);
  attempt.properties.push_back({DTV_BANDWIDTH_HZ, bandwidthKHz * 1000});
  attempt.properties.push_back({DTV_INVERSION, INVERSION_AUTO});
  // ISDB-T's layers carry their own modulation and code rates.
  if (system == SYS_DVBT || system == SYS_DVBT2) {
    attempt.properties.push_back({DTV_MODULATION, static_cast<unsigned>(modulation)});
    attempt.properties.push_back({DTV_CODE_RATE_HP, static_cast<unsigned>(fec)});
    // The record has a single FEC code, which goes to the high priority stream; the low priority
    // one stays automatic.
    attempt.properties.push_back({DTV_CODE_RATE_LP, FEC_AUTO});
    attempt.properties.push_back({DTV_TRANSMISSION_MODE, TRANSMISSION_MODE_AUTO});
    attempt.properties.push_back({DTV_GUARD_INTERVAL, GUARD_INTERVAL_AUTO});
    attempt.properties.push_back({DTV_HIERARCHY, HIERARCHY_AUTO});
  }
  plan->attempts = {std::move(attempt)};
  return 0;
}

}  // namespace

// The order of the tests decides for a frontend with several families. When none matches, *family
// is not written.
bool FamilyOf(const std::vector<fe_delivery_system_t>& systems, TunerLayout* family) {
  if (Has(systems, SYS_DVBS) || Has(systems, SYS_DVBS2)) {
    *family = TunerLayout::kSatellite;
    return true;
  }
  for (fe_delivery_system_t s : {SYS_DVBT, SYS_DVBT2, SYS_ISDBT, SYS_ATSC})
    if (Has(systems, s)) {
      *family = TunerLayout::kTerrestrial;
      return true;
    }
  for (fe_delivery_system_t s : {SYS_DVBC_ANNEX_A, SYS_DVBC_ANNEX_C, SYS_DVBC_ANNEX_B})
    if (Has(systems, s)) {
      *family = TunerLayout::kCable;
      return true;
    }
  return false;
}

TunerLayout FamilyOfRecord(const TunerRecord& r, TunerLayout frontendFamily, const std::vector<fe_delivery_system_t>&) {
  const DWORD system = r.adwTerrestrial[2];
  if (system == 5 || system == 6) return TunerLayout::kCable;
  // Values above 6 count as terrestrial too, so that PlanTerrestrial refuses them with a reason.
  if (system != 0) return TunerLayout::kTerrestrial;
  if (r.dwLnbFrequency != 0 || r.dwSwitchControlWord != 0 || r.dwLnbTone != 0) return TunerLayout::kSatellite;
  // A satellite record with no LNB frequency, tone or switch word looks like any other, so only
  // the frontend can settle it.
  return frontendFamily;
}

LONG PlanTuning(const TunerRecord& record, TunerLayout family, const std::vector<fe_delivery_system_t>& systems,
                TuningPlan* plan, std::string* why, SatelliteOrder order) {
  *plan = TuningPlan{};
  switch (family) {
    case TunerLayout::kSatellite: return PlanSatellite(record, systems, order, plan, why);
    case TunerLayout::kCable: return PlanCable(record, systems, false, plan, why);
    case TunerLayout::kTerrestrial: break;
  }
  return PlanTerrestrial(record, systems, plan, why);
}

std::string SystemName(fe_delivery_system_t system) {
  switch (system) {
    case SYS_DVBS: return "DVB-S";
    case SYS_DVBS2: return "DVB-S2";
    case SYS_DVBC_ANNEX_A: return "DVB-C";
    case SYS_DVBC_ANNEX_B: return "DVB-C annex B";
    case SYS_DVBC_ANNEX_C: return "DVB-C annex C";
    case SYS_DVBT: return "DVB-T";
    case SYS_DVBT2: return "DVB-T2";
    case SYS_ATSC: return "ATSC";
    case SYS_ISDBT: return "ISDB-T";
    // A system without a name here still gets a readable text with its number.
    default: return "delivery system " + std::to_string(static_cast<int>(system));
  }
}

}  // namespace linuxdvb
