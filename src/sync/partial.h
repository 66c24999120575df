#pragma once
// A big file's transfer that was cut off (cancelled, killed, its connection lost, the console switched off)
// goes on at the next sync from where it stopped. Its bytes so far stay under the transfer's temporary name
// (.<name>.tessaly-part: in the backup for a fetch, in the console's folder for a send), and the state
// database remembers what they are part of: for a fetch the console's copy they came from (its size and
// exact time), for a send the PC's copy (its size and time). A part goes on only while that copy is the
// same; otherwise the transfer starts over.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "sync/model.h"

namespace tsync {

// Files of at least this size keep their part when cut off; a smaller one is sent again whole.
inline constexpr std::int64_t kResumeFrom = 64LL * 1024 * 1024;
// kResumeFrom, or the bytes in TESSALY_RESUME_FROM where that is set (tests use small files).
std::int64_t ResumeFrom();

struct PartialRow {
  enum class Way { Fetch, Send };
  std::string path;  // the console file
  Way way = Way::Fetch;
  std::string part;  // the part: a local file (program notation) for a fetch, a console path for a send
  // Fetch: the console's copy the part came from: its size and exact time (civil seconds in the console's
  // basis, to the second or to the minute).
  std::int64_t consoleSize = -1;
  std::int64_t consoleExact = 0;
  bool exactToSecond = true;
  // Send: the PC's copy the part came from.
  std::int64_t localSize = -1;
  std::int64_t localMtimeNs = 0;
  std::int64_t startedAt = 0;  // seconds since the epoch
  // Fetch: the part's first `checked` bytes were on the disk (synced) when their hash `checkedHash` was
  // taken; a fetch goes on only from there, and only while the part still holds those bytes.
  std::int64_t checked = 0;
  std::string checkedHash;
};

// How often a big fetch's part is synced and its hash so far recorded: every this many bytes, and when the
// fetch is cut off cleanly.
std::int64_t CheckpointEvery();

// The byte a fetch of the console's copy (size, exact time) into `part` goes on from: the row's checked
// bytes when it says the part came from that very copy, named so, the part holds at least those and they are
// fewer than the copy's; else 0. A copy whose exact time is not known never goes on from a part. (Whether the
// part still holds the checked bytes is for the caller to find out, by their hash.)
std::int64_t FetchResumeAt(const std::optional<PartialRow>& row, const std::string& part, std::int64_t partSize,
                           std::int64_t consoleSize, std::optional<std::int64_t> consoleExact, bool exactToSecond);
// Whether the console's part of a send may be gone on from: the row says it came from the PC's copy as it is
// now (size and time) under that name.
bool SendMayResume(const std::optional<PartialRow>& row, const std::string& part, std::int64_t localSize,
                   std::int64_t localMtimeNs);

class StateDb;

// The parts of cut-off fetches that stay in the backup (program notation): those of console copies the
// listing shows at the size they had, or that it could not tell of; the records of the others are dropped
// (their parts are leftovers now).
std::unordered_set<std::string> FetchPartsToKeep(StateDb& db, const ConsoleSide& console);
// The parts of cut-off sends that stay on the console (console paths): those of PC copies still as they
// were; the records of the others are dropped.
std::unordered_set<std::string> SendPartsToKeep(StateDb& db, const std::string& backupFolder);

}  // namespace tsync
