#pragma once
// One listing of a folder the upload leg sent into, for all the temporary copies there at once: each copy's
// size (the check before its rename) and, where the server's machine listings state times as its MDTM does,
// its time; its date as listed, for the record. Where that is not known yet, one MDTM of a copy asks.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "sync/run_facts.h"
#include "sync/send_protocol.h"
#include "util/datetime.h"

namespace tsync {

class RunBook;

class FolderCheck {
 public:
  RunBook& book;
  Sides& sides;
  std::unordered_map<std::string, SendProtocol::Listed> byName;  // what the listing showed, by name
  std::unordered_map<std::string, util::DateTime> dates;         // each name's date as read from the listing
  std::int64_t at = 0;  // when the listing came (the PC's clock)

  FolderCheck(RunBook& book, Sides& sides) : book(book), sides(sides) {}

  // Lists `folder`; false when the listing failed (then each copy asks SIZE).
  bool List(const std::string& folder);
  // What the listing showed of a temporary copy (its console path); nullopt: not shown.
  std::optional<SendProtocol::Listed> Of(const std::string& tempPath) const;

 private:
  void TakeFacts(const std::string& folder, const platform::inet::JobResult& r);
  void TakeLines(const platform::inet::JobResult& r);
  // Whether the facts state times as MDTM does, asked of one file where it is not known yet.
  bool FactsTrusted(const std::string& folder, const platform::inet::FactEntry& file);
};

}  // namespace tsync
