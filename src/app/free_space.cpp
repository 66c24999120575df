#include "app/free_space.h"

#include <cmath>

namespace app {
namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes of one unit: B, KB, MB, GB, TB (or KiB, MiB, ...: consoles count in 1024s either way).
std::optional<double> UnitBytes(std::string unit) {
  for (char& c : unit) c = Upper(c);
  if (unit.size() == 3 && unit[1] == 'I' && unit[2] == 'B') unit = std::string(1, unit[0]) + "B";
  if (unit == "B" || unit == "BYTES") return 1.0;
  if (unit == "KB") return 1024.0;
  if (unit == "MB") return 1024.0 * 1024.0;
  if (unit == "GB") return 1024.0 * 1024.0 * 1024.0;
  if (unit == "TB") return 1024.0 * 1024.0 * 1024.0 * 1024.0;
  return std::nullopt;
}

// "[ N UNIT free ]" ending at `close` (the "]"): the amount, or nothing when it is not one.
std::optional<FreeSpace> Bracket(std::string_view r, std::size_t open, std::size_t close) {
  std::string_view inside = r.substr(open + 1, close - open - 1);
  auto trim = [](std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  };
  trim(inside);
  constexpr std::string_view kFree = "free";
  if (inside.size() <= kFree.size() || inside.substr(inside.size() - kFree.size()) != kFree) return std::nullopt;
  inside.remove_suffix(kFree.size());
  trim(inside);
  std::size_t unitStart = inside.size();
  while (unitStart > 0 && Letter(inside[unitStart - 1])) --unitStart;
  const std::string unit(inside.substr(unitStart));
  std::string_view number = inside.substr(0, unitStart);
  trim(number);
  const std::optional<double> scale = UnitBytes(unit);
  if (!scale || number.empty()) return std::nullopt;
  // Digits with at most one decimal point; a sign means a count that went wrong.
  bool point = false;
  for (char c : number) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!Digit(c)) return std::nullopt;
  }
  if (!Digit(number.front()) || !Digit(number.back())) return std::nullopt;
  const double value = std::stod(std::string(number));
  if (!(value > 0) || value * *scale > 9.0e18) return std::nullopt;
  FreeSpace out;
  out.amount = std::string(number) + " " + unit;
  out.bytes = static_cast<std::int64_t>(std::llround(value * *scale));
  // The device the reply names before it: "[/dev_hdd0]".
  const std::size_t named = r.rfind("[/", open);
  if (named != std::string_view::npos) {
    const std::size_t end = r.find(']', named);
    if (end != std::string_view::npos && end < open) {
      std::string device(r.substr(named + 1, end - named - 1));
      bool plain = device.size() > 1 && device.size() < 64;
      for (char c : device.substr(1))
        if (!(Letter(c) || Digit(c) || c == '_')) plain = false;
      if (plain) out.device = device + "/";
    }
  }
  return out;
}

}  // namespace

std::optional<FreeSpace> FreeSpaceOf(std::string_view reply) {
  // Only the reply that ends a listing says it, and only its last "... free ]" counts.
  std::size_t close = reply.rfind(']');
  while (close != std::string_view::npos) {
    const std::size_t open = reply.rfind('[', close);
    if (open == std::string_view::npos) break;
    if (std::optional<FreeSpace> found = Bracket(reply, open, close)) return found;
    if (open == 0) break;
    close = reply.rfind(']', open - 1);
  }
  return std::nullopt;
}

}  // namespace app
