#include "services/messages.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "services/host_system.h"

namespace {
const char *const Message_Prefix = "Teskuio: ";
constexpr int Message_Width = 80;

Stop_Handler stop_handler = nullptr;

// Ends the run with status 1, or hands it to the test seam's handler.
[[noreturn]] void Stop_Run() {
  if (stop_handler != nullptr)
    stop_handler();
  std::exit(1);
}
} // namespace

namespace {
// Standard output written straight to its file descriptor, so that the
// reason of a failed write is known where it happens.
class Standard_Output_Buffer : public std::streambuf {
public:
  Standard_Output_Buffer() : replaced_(std::cout.rdbuf(this)) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  Standard_Output_Buffer(const Standard_Output_Buffer &) = delete;
  Standard_Output_Buffer &operator=(const Standard_Output_Buffer &) = delete;
  // At process exit: what is left goes out, and the stream gets its own
  // buffer back (unless another one took over since).
  ~Standard_Output_Buffer() override {
    sync();
    if (std::cout.rdbuf() == this)
      std::cout.rdbuf(replaced_);
  }

protected:
  int_type overflow(int_type c) override {
    if (!Write_Out())
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Write_Out() ? 0 : -1; }

private:
  // Writes the buffered bytes; false after a failure other than a gone reader.
  bool Write_Out() {
    const char *next = pbase();
    const char *const end = pptr();
    while (next < end && !reader_gone_) {
      const long written = Write_Standard_Output(next, static_cast<std::size_t>(end - next));
      if (written >= 0) {
        next += written;
      } else if (errno == EPIPE) {
        reader_gone_ = true;
      } else if (errno != EINTR) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return false;
      }
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }

  std::array<char, 4096> buffer_{};
  std::streambuf *replaced_;
  bool reader_gone_ = false;
};
} // namespace

void Watch_Standard_Output() {
  // Its constructor puts it in std::cout's place, once.
  static Standard_Output_Buffer buffer;
}

void Set_Stop_Handler(Stop_Handler handler) { stop_handler = handler; }

std::string Wrap_Message(const std::string &prefix, const std::string &text, int width) {
  const std::size_t limit = static_cast<std::size_t>(width - 1) - prefix.size();
  std::string result;
  std::size_t start = 0;
  for (;;) {
    std::size_t last_space = std::string::npos;
    std::size_t end = text.size(); // segment end when no break is taken
    bool broken = false;
    for (std::size_t k = 0; start + k < text.size(); ++k) {
      if (text[start + k] == ' ')
        last_space = start + k;
      if (k >= limit) {
        if (last_space != std::string::npos) {
          end = last_space;
          broken = true;
        }
        break;
      }
    }
    result += prefix;
    result.append(text, start, end - start);
    result += '\n';
    if (!broken)
      return result;
    start = end + 1;
  }
}

std::string Join_Keywords(const std::vector<std::string> &items) {
  std::string result;
  for (const std::string &item : items) {
    if (!result.empty())
      result += ", ";
    result += item;
  }
  if (items.size() > 1) {
    const std::size_t last = result.rfind(", ");
    if (last != std::string::npos)
      result.replace(last, 2, " or ");
  }
  return result;
}

void Report(const std::string &kind, const std::string &text) { Report(kind, text, ""); }

void Report(const std::string &kind, const std::string &text, const std::string &note) {
  std::cerr << '\n' << Wrap_Message(Message_Prefix, kind + ": " + text, Message_Width);
  if (!note.empty())
    std::cerr << Wrap_Message(Message_Prefix, "note: " + note, Message_Width);
  std::cerr.flush();
}

void Warning(const std::string &text) { Report("warning", text); }

void Warning(const std::string &text, const std::string &note) { Report("warning", text, note); }

void Fatal_Error(const std::string &text) { Fatal_Error(text, ""); }

void Fatal_Error(const std::string &text, const std::string &note) {
  Report("fatal error", text, note);
  Stop_After_Reported_Errors();
}

void Stop_After_Reported_Errors() {
  std::cout << std::endl;
  Stop_Run();
}

void Usage_Error(const std::string &text) {
  std::cerr << '\n' << Wrap_Message(Message_Prefix, "usage error: " + text, Message_Width);
  std::cerr << Usage_Text;
  std::cerr.flush();
  std::cout << std::endl;
  Stop_Run();
}
