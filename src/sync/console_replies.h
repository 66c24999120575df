#pragma once
// What the console's replies to single commands say: a SIZE, an MDTM, a rename it does not have.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ftp_pool.h"
#include "sync/model.h"

namespace tsync {

// What an MDTM reply said: a time, or none with the reply that gave none (empty when nothing came back, or
// the file was not there).
struct MdtmAnswer {
  std::optional<ConsoleTime> time;
  std::string unusable;  // a 213 that holds no time, or a server without MDTM ("502 ...")
};
// from: the index of the MDTM command's reply in a job of several commands (a SIZE before it answers 213 too).
MdtmAnswer MdtmReply(const platform::inet::JobResult& result, std::size_t from = 0);

// The number of the first 213 reply (a SIZE answer); -1 when none.
std::int64_t SizeReply(const platform::inet::JobResult& result);

// The server answered RNFR or RNTO (or any command of the job) as a command it does not have (500, 502).
bool RenameAbsent(const platform::inet::JobResult& result);

// A job of commands sent in order on one connection; accept as platform::inet::Job::accept.
platform::inet::Job CommandsJob(std::vector<std::string> commands, std::vector<std::string> accept);

}  // namespace tsync
