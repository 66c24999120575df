/*
 * Keeps two byte counts side by side: shares of the plan, for what is done, and bytes moved, for
 * the speed. The file events update the slots and totals and then call Point, which records the
 * moved total with its time. BytesPerSecond compares the oldest kept point with the newest, and
 * SecondsLeft divides the rest of the plan by that speed.
 */
#include "app/progress_figures.h"

#include <algorithm>
#include <cmath>

namespace app {

void ProgressFigures::Reset(std::uint64_t nowMs) {
  *this = ProgressFigures{};
  Point(nowMs);
}

void ProgressFigures::Plan(std::int64_t files, std::int64_t bytes) {
  // Negative counts are taken as 0, so they cannot shrink the plan.
  plannedFiles_ += std::max<std::int64_t>(0, files);
  plannedBytes_ += std::max<std::int64_t>(0, bytes);
}

void ProgressFigures::Started(int slot, const std::string& path, tsync::FileAction action, std::int64_t bytes,
                              std::uint64_t nowMs) {
  Moving& m = slots_[slot];
  m = Moving{path, action, std::max<std::int64_t>(0, bytes), 0};
  Point(nowMs);
}

void ProgressFigures::Moved(int slot, std::int64_t moved, std::uint64_t nowMs) {
  auto it = slots_.find(slot);
  if (it == slots_.end()) return;
  it->second.moved = std::max<std::int64_t>(it->second.moved, moved);
  Point(nowMs);
}

void ProgressFigures::Resumed(int slot, std::int64_t from, std::uint64_t nowMs) {
  auto it = slots_.find(slot);
  // The step is measured from the old count, so the points are shifted before it changes. Points
  // of 0 and 500 with a resume from 0 to 4000 become 4000 and 4500, still 500 apart.
  if (it == slots_.end() || from <= it->second.moved) return;
  // Added to the measure's earlier points too: the speed sees none of those bytes.
  for (auto& point : points_) point.second += from - it->second.moved;
  it->second.moved = from;
  Point(nowMs);
}

void ProgressFigures::Finished(int slot, std::int64_t moved, std::uint64_t nowMs) {
  auto it = slots_.find(slot);
  const std::int64_t share = it != slots_.end() ? it->second.bytes : 0;
  // A file of 1000 planned bytes that ends after 300 counts 1000 as done but 300 as moved.
  doneShare_ += share;
  doneMoved_ += std::max<std::int64_t>(0, moved);
  ++doneFiles_;
  if (it != slots_.end()) slots_.erase(it);
  Point(nowMs);
}

void ProgressFigures::Sample(std::uint64_t nowMs) { Point(nowMs); }

std::int64_t ProgressFigures::DoneBytes() const {
  std::int64_t done = doneShare_;
  // Each file is capped at its share, so bytes beyond the plan cannot pass for another file's
  // progress.
  for (const auto& [slot, m] : slots_) done += std::min(m.moved, m.bytes);
  return plannedBytes_ > 0 ? std::min(done, plannedBytes_) : done;
}

std::int64_t ProgressFigures::MovedInAll() const {
  std::int64_t moved = doneMoved_;
  for (const auto& [slot, m] : slots_) moved += m.moved;
  return moved;
}

void ProgressFigures::Point(std::uint64_t nowMs) {
  if (!points_.empty() && nowMs < points_.back().first) nowMs = points_.back().first;  // a clock never runs back
  const std::int64_t moved = MovedInAll();
  if (!points_.empty() && points_.back().first == nowMs)
    points_.back().second = moved;
  else
    points_.emplace_back(nowMs, moved);
  // Keep one point at or before the window's start, so the measure spans the whole window.
  while (points_.size() > 2 && nowMs - points_[1].first >= kWindowMs) points_.pop_front();
}

std::optional<double> ProgressFigures::BytesPerSecond() const {
  if (points_.size() < 2) return std::nullopt;
  const auto& [firstMs, firstMoved] = points_.front();
  const auto& [lastMs, lastMoved] = points_.back();
  if (lastMs - firstMs < kLeastMs) return std::nullopt;
  return static_cast<double>(lastMoved - firstMoved) * 1000.0 / static_cast<double>(lastMs - firstMs);
}

std::optional<std::int64_t> ProgressFigures::SecondsLeft() const {
  const std::int64_t left = plannedBytes_ - DoneBytes();
  // Nothing left of a real plan is 0 seconds; without planned bytes there is no answer.
  if (left <= 0) return plannedBytes_ > 0 ? std::optional<std::int64_t>(0) : std::nullopt;
  const std::optional<double> speed = BytesPerSecond();
  if (!speed || *speed <= 0) return std::nullopt;
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(left) / *speed));
}

}  // namespace app
