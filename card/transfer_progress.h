// Progress of a long transfer between the card and the host, for a person
// watching a terminal: how many bytes are done, of how many, and how fast,
// on one line of the error stream that is overwritten in place and cleared
// when the transfer ends. Where the error stream is not a terminal (a pipe,
// a file, a test), nothing at all is written.
#ifndef TESKUIO_CARD_TRANSFER_PROGRESS_H
#define TESKUIO_CARD_TRANSFER_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

class Transfer_Progress {
public:
  using Clock = std::chrono::steady_clock;
  // Where the time of each update comes from: the clock, or a test's own.
  using Time_Source = std::function<Clock::time_point()>;

  // Transfers shorter than this are over too soon to need a progress line.
  static constexpr std::uint64_t shown_from = 4194304;
  // Updates come at most this often; the first one comes with the first
  // bytes done, so that every transfer of shown_from bytes or more shows at
  // least one.
  static constexpr std::chrono::milliseconds update_interval{250};

  // For a transfer of total bytes; verb names it ("writing", "reading").
  // Shows progress on std::cerr only when the error stream is a terminal.
  Transfer_Progress(const char *verb, std::uint64_t total);
  // The same on terminal, or nowhere when terminal is nullptr, timed by now.
  Transfer_Progress(const char *verb, std::uint64_t total, std::ostream *terminal, Time_Source now = Clock::now);
  Transfer_Progress(const Transfer_Progress &) = delete;
  Transfer_Progress &operator=(const Transfer_Progress &) = delete;
  // Clears the line, if one was shown.
  ~Transfer_Progress();

  // Counts bytes more as done and updates the line when it is due.
  void Advance(std::uint64_t bytes);

  // "<verb> 12.0 MB of 512.0 MB, 34.5 MB/s"; the rate is left out before
  // any time has passed.
  static std::string Line_Text(const char *verb, std::uint64_t done, std::uint64_t total, double seconds);

private:
  const char *verb_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::ostream *terminal_; // nullptr: nothing is shown
  Time_Source now_;
  Clock::time_point start_;
  Clock::time_point last_shown_{};
  bool shown_ = false;
  std::size_t shown_length_ = 0; // of the line now on the terminal
};

#endif
