#pragma once
// The console's copy of a file in flight kept as a version in the run's versions folder, fetched there by
// way of a temporary name; a copy of the same bytes kept already is not kept twice.
#include "platform/ftp_pool.h"
#include "sync/leg_runner.h"

namespace tsync {

class RunStore;

class ConsoleCopies {
 public:
  LegRunner& runner;
  RunStore& store;

  ConsoleCopies(LegRunner& runner, RunStore& store) : runner(runner), store(store) {}

  // Fetches the console's copy towards t.versionPlace.
  void Fetch(InFlight& t);
  // Keeps the console's copy (fetched to t.temp, as `r` says) at t.versionPlace; false with a failure line
  // otherwise.
  bool Place(InFlight& t, const platform::inet::JobResult& r);
};

}  // namespace tsync
