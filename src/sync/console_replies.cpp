/*
 * Turns raw FTP replies into values the sync can use, and builds the command jobs that produce
 * such replies. The readers scan a job's replies in order and stop at the first one that settles
 * the question.
 */
#include "sync/console_replies.h"

#include "sync/times.h"

namespace tsync {
namespace inet = platform::inet;

MdtmAnswer MdtmReply(const inet::JobResult& r, std::size_t from) {
  MdtmAnswer a;
  for (std::size_t i = from; i < r.replies.size(); ++i) {
    const inet::CommandReply& reply = r.replies[i];
    const std::string line = reply.text.substr(0, reply.text.find_first_of("\r\n"));
    if (reply.code == 213) {
      a.time = ParseMdtm(line);
      if (!a.time) a.unusable = line;
      return a;
    }
    if (reply.code == 500 || reply.code == 502) {
      a.unusable = line;
      return a;
    }
  }
  // Other codes are passed over, so a 550 for a missing file ends here with both fields empty.
  return a;
}

std::int64_t SizeReply(const inet::JobResult& r) {
  for (const inet::CommandReply& reply : r.replies) {
    if (reply.code != 213) continue;
    // Starting at index 4 skips the reply code itself: "213 1048576" yields 1048576, and a bare
    // "213" yields -1.
    std::size_t i = reply.text.find_first_of("0123456789", 4);
    if (i == std::string::npos) return -1;
    std::int64_t v = 0;
    for (; i < reply.text.size() && reply.text[i] >= '0' && reply.text[i] <= '9'; ++i) v = v * 10 + (reply.text[i] - '0');
    return v;
  }
  return -1;
}

bool RenameAbsent(const inet::JobResult& r) {
  for (const inet::CommandReply& reply : r.replies)
    if (reply.code == 500 || reply.code == 502) return true;
  return false;
}

inet::Job CommandsJob(std::vector<std::string> commands, std::vector<std::string> accept) {
  inet::Job job;
  job.kind = inet::JobKind::Commands;
  job.commands = std::move(commands);
  job.accept = std::move(accept);
  return job;
}

}  // namespace tsync
