// What an adapter of either build of the driver library answers: the calls
// that both the simulated card and the Linux DVB build carry, with the
// caller's record already checked for size and copied. The entry points of
// NuboEntryPoints.h take only an adapter that meets it. Calls come on the
// caller's thread; each build serialises its own adapter.
#pragma once

#include <concepts>
#include <utility>

#include "driver/NuboDll.h"

namespace driver {

template <class Adapter>
concept NuboAdapter = requires(Adapter& adapter, const StreamRecord& streams, const StreamingRecord& streaming,
                               bool start, DWORD queue, RingQueueHeader** ring, const TunerRecord& tuning,
                               TunerRecord* tuner, TunerCapabilityRecord* capabilities,
                               const DiseqcMessageRecord& diseqc, PerformanceRecord* performance,
                               StreamStateRecord* state, const PidMaskRecord& mask, DataReceptionRecord* reception) {
  // A removed card fails every call but the ones that clean up after it.
  { std::as_const(adapter).Removed() } -> std::same_as<bool>;
  { adapter.OpenStreams(streams) } -> std::same_as<LONG>;
  { adapter.CloseStreams(streams) } -> std::same_as<LONG>;
  { adapter.SetStreaming(streaming, start) } -> std::same_as<LONG>;
  { adapter.GetRingQueue(queue, ring) } -> std::same_as<LONG>;
  { adapter.TunerSet(tuning) } -> std::same_as<LONG>;
  { adapter.TunerGet(tuner) } -> std::same_as<LONG>;
  { adapter.GetTunerCapabilities(capabilities) } -> std::same_as<LONG>;
  { adapter.SendDiseqc(diseqc) } -> std::same_as<LONG>;
  { adapter.GetPerformInfo(performance) } -> std::same_as<LONG>;
  { adapter.GetStreamState(state) } -> std::same_as<LONG>;
  { adapter.SetPidMask(mask) } -> std::same_as<LONG>;
  { adapter.GetReception(reception) } -> std::same_as<LONG>;
};

}  // namespace driver
