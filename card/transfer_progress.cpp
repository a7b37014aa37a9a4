/*
 * Shows a transfer's progress as one line on the error stream, redrawn in place with carriage
 * returns. Each Advance adds to the count and redraws the bytes done, the total and the mean rate
 * since construction, the first line at once and later ones at most once per update_interval. The
 * destructor blanks the line. Without a terminal the count is still kept, but nothing is written.
 */
#include "card/transfer_progress.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "services/byte_units.h"

#include "services/host_system.h"

namespace {

std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / megabyte);
  return text;
}

// The error stream, when a person may be watching it.
std::ostream *Terminal() { return Standard_Error_Is_Terminal() ? &std::cerr : nullptr; }

} // namespace

// A transfer smaller than shown_from gets no terminal, so it prints nothing.
Transfer_Progress::Transfer_Progress(const char *verb, std::uint64_t total)
    : Transfer_Progress(verb, total, total >= shown_from ? Terminal() : nullptr) {}

Transfer_Progress::Transfer_Progress(const char *verb, std::uint64_t total, std::ostream *terminal, Time_Source now)
    : verb_(verb), total_(total), terminal_(terminal), now_(std::move(now)), start_(now_()) {}

// Blanks the full width shown and returns to the line's start, so the next output begins on a
// clean line.
Transfer_Progress::~Transfer_Progress() {
  if (shown_)
    *terminal_ << '\r' << std::string(shown_length_, ' ') << '\r' << std::flush;
}

std::string Transfer_Progress::Line_Text(const char *verb, std::uint64_t done, std::uint64_t total, double seconds) {
  std::string text =
      std::string(verb) + " " + Megabytes(static_cast<double>(done)) + " of " + Megabytes(static_cast<double>(total));
  // The rate is skipped when no time has elapsed, where it would divide by 0.
  if (seconds > 0)
    text += ", " + Megabytes(static_cast<double>(done) / seconds) + "/s";
  return text;
}

void Transfer_Progress::Advance(std::uint64_t bytes) {
  done_ += bytes;
  if (terminal_ == nullptr)
    return;
  const Clock::time_point now = now_();
  // The first line is drawn at once; later ones wait until update_interval has passed since the
  // last one.
  if (shown_ && now - last_shown_ < update_interval)
    return;
  const std::string text = Line_Text(verb_, done_, total_, std::chrono::duration<double>(now - start_).count());
  // Blanks cover what is left of a longer line before it.
  const std::size_t cover = shown_length_ > text.size() ? shown_length_ - text.size() : 0;
  *terminal_ << '\r' << text << std::string(cover, ' ') << std::flush;
  shown_ = true;
  // This equals the longer of the old width and the new text, so the width never shrinks and the
  // destructor blanks all of it.
  shown_length_ = text.size() + cover;
  last_shown_ = now;
}
