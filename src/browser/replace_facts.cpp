/*
 * Builds the two-line size and date text for a replace question, marking a copy as newer only when
 * both dates are known and fall in different minutes.
 */
#include "browser/replace_facts.h"

#include "app/tr.h"
#include "browser/pane_text.h"

namespace browser {
namespace {

// Rounds down to the whole minute, also before the epoch: for -30 the remainder is brought to 30,
// giving -60, where a plain % would give 0.
std::int64_t Minute(const util::DateTime& t) { return t.seconds - (((t.seconds % 60) + 60) % 60); }

}  // namespace

std::string ReplaceFacts(const CopyFacts& console, const CopyFacts& local) {
  using app::Arg;
  using app::Tr;
  int newer = 0;  // 1 the console's, 2 the local one
  const bool bothDated = console.when && local.when;
  if (bothDated && Minute(*console.when) != Minute(*local.when))
    newer = Minute(*console.when) > Minute(*local.when) ? 1 : 2;
  auto line = [](const QString& place, const CopyFacts& copy, bool isNewer) {
    QString text = copy.when ? Tr("Transfers", "%1: %2 bytes, %3").arg(place, Arg(FormatSize(copy.size)), Arg(FormatDate(*copy.when)))
                             : Tr("Transfers", "%1: %2 bytes, date not known").arg(place, Arg(FormatSize(copy.size)));
    if (isNewer) text = Tr("Transfers", "%1 (newer)").arg(text);
    return text;
  };
  QString text = line(Tr("Transfers", "On the PS3"), console, newer == 1) + QLatin1Char('\n') +
                 line(Tr("Transfers", "On the PC"), local, newer == 2);
  // newer is also 0 when a date is missing, so bothDated must be tested here too.
  if (bothDated && newer == 0) text += QLatin1Char('\n') + Tr("Transfers", "Both have the same date.");
  return app::Utf8(app::CrLf(text));
}

std::string ForAllCaption() { return app::Utf8(app::Tr("Transfers", "Do this for all")); }

}  // namespace browser
