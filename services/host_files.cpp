#include "services/host_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "services/host_system.h"
#include "services/messages.h"
#include "services/signals_held.h"

std::string Open_Failure_Note(const std::string &name, const std::string &reason) {
  namespace fs = std::filesystem;
  const fs::path path = Host_Path(name);
  std::error_code ignored;
  if (fs::is_directory(path, ignored))
    return "'" + name + "' is a folder; name a file";
  const fs::path parent = path.parent_path();
  if (!parent.empty() && !fs::exists(parent, ignored))
    return "there is no folder '" + Host_Name(parent) + "': make it first, or name a folder that exists";
  return reason;
}

namespace {

// The system's reason for an errno value; none for 0.
std::string Errno_Text(int error) { return error == 0 ? std::string() : std::strerror(error); }

} // namespace

Host_File Open_Host_File(const std::string &name, const char *mode) {
  Host_File file(Open_Host_Stdio(name, mode));
  if (!file) {
    const int error = errno;
    Fatal_Error("cannot open file '" + name + "'", Open_Failure_Note(name, Errno_Text(error)));
  }
  return file;
}

namespace {

namespace fs = std::filesystem;

// The batch that finished output files go to, if any.
Host_Sync_Batch *current_batch = nullptr;

// The temporary files of outputs that are not finished yet, removed when the
// process exits before they are, or is ended by a signal.
std::vector<std::string> *unfinished = nullptr;

// The signals that end a run by default: interrupt, termination, hang-up.
constexpr int ending_signals[] = {
    SIGINT,
    SIGTERM,
#if defined(SIGHUP)
    SIGHUP,
#endif
};

// Removes the temporary files, then lets the signal end the process as it
// would have. The list is only changed while these signals are held, so the
// handler never sees it half-changed; unlink is safe in a handler.
void Remove_On_Signal(int signal_number) {
  for (const std::string &temporary : *unfinished)
    Remove_Host_File(temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::vector<std::string> &Unfinished_Names() {
  static std::vector<std::string> names;
  static const bool removal_planned = [] {
    unfinished = &names;
    for (const int signal_number : ending_signals) {
      // A signal that the caller ignores stays ignored.
      if (std::signal(signal_number, Remove_On_Signal) == SIG_IGN)
        std::signal(signal_number, SIG_IGN);
    }
    return std::atexit(Remove_Unfinished_Host_Files) == 0;
  }();
  (void)removal_planned;
  return names;
}

void Remember_Unfinished(const std::string &temporary) {
  std::vector<std::string> &names = Unfinished_Names();
  const Signals_Held held;
  names.push_back(temporary);
}

void Forget_Unfinished(const std::string &temporary) {
  std::vector<std::string> &names = Unfinished_Names();
  const Signals_Held held;
  names.erase(std::remove(names.begin(), names.end(), temporary), names.end());
}

std::string Reason_Text(int error) { return error == 0 ? std::string() : std::string(": ") + std::strerror(error); }

[[noreturn]] void Write_Failed(const std::string &name, int error) {
  Fatal_Error("cannot write file '" + name + "'" + Reason_Text(error));
}

// Renames the temporary file into place: over what is there, or for a new
// file only where nothing is.
void Put_In_Place(const std::string &name, const std::string &temporary, bool new_file) {
  if (!(new_file ? Move_Host_File_To_New_Name(temporary, name) : Replace_Host_File(temporary, name)))
    Write_Failed(name, errno);
}

// Synchronises and closes the file, and renames its temporary file (if
// any) into place.
void Complete(const std::string &name, const std::string &temporary, Host_File file, bool new_file) {
  if (!Sync_Host_File(file.get()))
    Write_Failed(name, errno);
  if (std::fclose(file.release()) != 0)
    Write_Failed(name, errno);
  if (temporary.empty())
    return;
  Put_In_Place(name, temporary, new_file);
  Forget_Unfinished(temporary);
}

} // namespace

void Remove_Unfinished_Host_Files() {
  std::vector<std::string> &names = Unfinished_Names();
  const Signals_Held held;
  for (const std::string &temporary : names)
    Remove_Host_File(temporary);
  names.clear();
}

Output_Refusal Refused_Output(const std::string &name) {
  switch (Host_Entry_Of(name)) {
  case Host_Entry::link:
    return {"the output file '" + name + "' is a symbolic link, which no output goes through",
            "remove the link, or name another file"};
  case Host_Entry::other:
    return {"the output file '" + name + "' is not a regular file (a device or a pipe)", "name a file to write"};
  default:
    return {};
  }
}

Host_Output_File::Host_Output_File(std::string name) : name_(std::move(name)) {
  if (const Output_Refusal refusal = Refused_Output(name_); !refusal.text.empty())
    Fatal_Error(refusal.text, refusal.note);
  const Host_Entry entry = Host_Entry_Of(name_);
  if (entry == Host_Entry::folder)
    Fatal_Error("cannot open file '" + name_ + "'", Open_Failure_Note(name_, Errno_Text(EISDIR)));
  // Renamed over the name at the end (which replaces a link put there
  // meanwhile, never what it leads to).
  Open_Temporary(entry == Host_Entry::regular);
}

Host_Output_File::Host_Output_File(std::string name, New_File) : name_(std::move(name)), new_file_(true) {
  if (Host_Entry_Of(name_) != Host_Entry::absent)
    Write_Failed(name_, EEXIST);
  Open_Temporary(false);
}

void Host_Output_File::Open_Temporary(bool keep_permissions) {
  // A new file beside the name, made without following any link.
  const fs::path path = Host_Path(name_);
  if (path.filename().empty())
    Fatal_Error("cannot open file '" + name_ + "'", Open_Failure_Note(name_, Errno_Text(EISDIR)));
  const std::string base = Host_Name(path.filename());
  const std::optional<Host_Temporary> temporary = Create_Host_Temporary(
      Host_Name(path.parent_path() / Host_Path("." + (base.size() <= 200 ? base : std::string("teskuio")))),
      keep_permissions ? &name_ : nullptr);
  if (!temporary) {
    const int failure = errno;
    Fatal_Error("cannot open file '" + name_ + "'", Open_Failure_Note(name_, Errno_Text(failure)));
  }
  temporary_ = temporary->name;
  Remember_Unfinished(temporary_);
  file_.reset(temporary->file);
}

Host_Output_File::~Host_Output_File() {
  file_.reset();
  if (!temporary_.empty()) {
    Remove_Host_File(temporary_);
    Forget_Unfinished(temporary_);
  }
}

void Host_Output_File::Write(const void *bytes, std::size_t count) {
  if (count != 0 && std::fwrite(bytes, 1, count, file_.get()) != count)
    Write_Failed(name_, errno);
}

void Host_Output_File::Finish() {
  // A full disc shows at the latest when the last bytes go out, and a
  // failing device when they reach it (at the fsync).
  if (std::fflush(file_.get()) != 0)
    Write_Failed(name_, errno);
  std::string temporary = std::move(temporary_);
  temporary_.clear();
  if (current_batch != nullptr)
    current_batch->Hold({name_, std::move(temporary), std::move(file_), new_file_});
  else
    Complete(name_, temporary, std::move(file_), new_file_);
}

std::size_t Host_Sync_Batch::open_limit() { return Host_Open_File_Limit(); }

Host_Sync_Batch::Host_Sync_Batch() : limit_(open_limit()), outer_(current_batch) { current_batch = this; }

Host_Sync_Batch::~Host_Sync_Batch() {
  current_batch = outer_;
  for (Held_File &held : held_) {
    held.file.reset();
    if (!held.temporary.empty()) {
      Remove_Host_File(held.temporary);
      Forget_Unfinished(held.temporary);
    }
  }
}

void Host_Sync_Batch::Hold(Held_File held) {
  held_.push_back(std::move(held));
  if (held_.size() >= limit_)
    Sync_All();
}

void Host_Sync_Batch::Sync_All() {
  std::vector<std::FILE *> files;
  for (const Held_File &held : held_)
    files.push_back(held.file.get());
  const std::size_t failed = Sync_Host_Files_Together(files);
  if (failed < files.size())
    Write_Failed(held_[failed].name, errno);
  const bool together = failed == Host_Files_Synced;
  for (Held_File &held : held_) {
    if (together) {
      if (std::fclose(held.file.release()) != 0)
        Write_Failed(held.name, errno);
      if (!held.temporary.empty())
        Put_In_Place(held.name, held.temporary, held.new_file);
      Forget_Unfinished(held.temporary);
    } else {
      Complete(held.name, held.temporary, std::move(held.file), held.new_file);
    }
    held.temporary.clear();
  }
  held_.clear();
}

void Sync_Directory(const std::string &name) {
  if (!Sync_Host_Folder(name))
    Fatal_Error("cannot write directory '" + name + "'");
}

void Sync_Directory_Of(const std::string &file_name) {
  const std::filesystem::path parent = Host_Path(file_name).parent_path();
  Sync_Directory(parent.empty() ? std::string(".") : Host_Name(parent));
}

void Open_Host_Stream(std::ofstream &stream, const std::string &name, std::ios_base::openmode mode) {
  stream.open(Host_Path(name), mode);
  if (stream.fail() || stream.bad()) {
    const int error = errno;
    Fatal_Error("cannot open file '" + name + "'", Open_Failure_Note(name, Errno_Text(error)));
  }
}

std::optional<std::uintmax_t> Query_Full_File_Size(const std::string &name) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(Host_Path(name), error);
  if (error)
    return std::nullopt;
  return size;
}

std::optional<std::uint32_t> Query_File_Size(const std::string &name) {
  const std::optional<std::uintmax_t> size = Query_Full_File_Size(name);
  if (!size)
    return std::nullopt;
  return static_cast<std::uint32_t>(*size);
}

Expected<void> Host_File_Readable(const std::string &name) {
  if (!Host_File_Opens(name))
    return Failure{std::strerror(errno)};
  return {};
}

bool Host_File_Yields_Bytes(const std::string &name) {
  const Host_File file(std::fopen(name.c_str(), "rb"));
  return file && std::fgetc(file.get()) != EOF;
}

std::uint32_t Host_File_Size(const std::string &name) {
  const std::optional<std::uint32_t> size = Query_File_Size(name);
  if (!size)
    Fatal_Error("cannot find file '" + name + "'", Open_Failure_Note(name, Errno_Text(ENOENT)));
  return *size;
}

std::vector<std::uint8_t> Read_Host_File(const std::string &name) {
  const std::uint32_t length = Host_File_Size(name);
  std::vector<std::uint8_t> buffer(length);
  Host_File file = Open_Host_File(name, "rb");
  if (length != 0 && std::fread(buffer.data(), 1, length, file.get()) != length)
    Fatal_Error("cannot read file '" + name + "'");
  return buffer;
}
