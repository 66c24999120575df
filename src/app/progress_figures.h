#pragma once
// The figures of the progress panel: bytes and files done of those planned, the speed over the last seconds,
// the time left, and the file each connection moves. Fed by the sync's events (or a copy's byte counts); the
// caller gives the time, so the figures are the same however busy the machine is.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "sync/engine.h"

namespace app {

class ProgressFigures {
 public:
  // A file on its way in one connection slot.
  struct Moving {
    std::string path;
    tsync::FileAction action = tsync::FileAction::Download;
    std::int64_t bytes = 0;  // its share of the planned bytes
    std::int64_t moved = 0;
  };

  // A new run: nothing planned, nothing done; the speed is measured from `nowMs` on.
  void Reset(std::uint64_t nowMs);
  // What the run is to move (more than once: the plan of a leg adds to what was planned).
  void Plan(std::int64_t files, std::int64_t bytes);
  void Started(int slot, const std::string& path, tsync::FileAction action, std::int64_t bytes, std::uint64_t nowMs);
  // The bytes the file in `slot` has moved so far.
  void Moved(int slot, std::int64_t moved, std::uint64_t nowMs);
  // The file in `slot` goes on from byte `from` of it: those bytes count as done, and not in the speed.
  void Resumed(int slot, std::int64_t from, std::uint64_t nowMs);
  // The file in `slot` is done with, however it ended: its share of the plan counts as done.
  void Finished(int slot, std::int64_t moved, std::uint64_t nowMs);
  // A point of the speed's measure when nothing moved (a stalled transfer slows the speed down).
  void Sample(std::uint64_t nowMs);

  std::int64_t PlannedFiles() const { return plannedFiles_; }
  std::int64_t PlannedBytes() const { return plannedBytes_; }
  std::int64_t DoneFiles() const { return doneFiles_; }
  // Of the planned bytes: those of finished files and what the files on their way have moved of theirs.
  std::int64_t DoneBytes() const;
  // The bytes moved over the last seconds, per second; none until a second has been measured.
  std::optional<double> BytesPerSecond() const;
  // At that speed, the whole seconds until the planned bytes are done; none without a speed.
  std::optional<std::int64_t> SecondsLeft() const;
  const std::map<int, Moving>& Slots() const { return slots_; }

  // How long the speed is measured over.
  static constexpr std::uint64_t kWindowMs = 10000;
  static constexpr std::uint64_t kLeastMs = 1000;

 private:
  std::int64_t MovedInAll() const;
  void Point(std::uint64_t nowMs);

  std::int64_t plannedFiles_ = 0, plannedBytes_ = 0;
  std::int64_t doneFiles_ = 0, doneShare_ = 0, doneMoved_ = 0;
  std::map<int, Moving> slots_;
  std::deque<std::pair<std::uint64_t, std::int64_t>> points_;  // (time, bytes moved in all)
};

}  // namespace app
