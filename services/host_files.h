// Opening, measuring and reading files of the host computer, with the
// program's messages for a file that is missing or cannot be opened.
#ifndef TESKUIO_SERVICES_HOST_FILES_H
#define TESKUIO_SERVICES_HOST_FILES_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/expected.h"

struct Host_File_Closer {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// An open C stream that is closed when it goes out of scope.
using Host_File = std::unique_ptr<std::FILE, Host_File_Closer>;

// Opens name with the C stream mode; a fatal error "cannot open file '<name>'"
// when that fails. Never returns an empty handle.
Host_File Open_Host_File(const std::string &name, const char *mode);

// The note for a host file or folder that could not be opened or made: that
// it is a folder, that a folder on its way does not exist, or else reason
// (the system's).
std::string Open_Failure_Note(const std::string &name, const std::string &reason);

// Why a name cannot be an output file: it is a symbolic link (outputs never
// go through one), or a device or a pipe. Empty text when it is a regular
// file, a folder, or nothing yet.
struct Output_Refusal {
  std::string text, note;
};
Output_Refusal Refused_Output(const std::string &name);

// A host file written from start to end, every failure of which ends the
// run, and written whole or not at all: the bytes go to a new temporary
// file beside the name (made without following links), which Finish puts
// on stable storage and renames to the name; until then an existing file
// keeps its contents, and a run that ends before, by any fatal error or by
// an interrupt, termination or hang-up signal, removes the temporary file.
// A write, flush, sync, close or rename that fails is a fatal error "cannot
// write file '<name>': <reason>".
class Host_Output_File {
public:
  // Creates the temporary file; a fatal error "cannot open file '<name>'"
  // when that fails, or when the name is a folder, and the refusal of
  // Refused_Output for a link, a device or a pipe.
  explicit Host_Output_File(std::string name);
  // A file that must be new: a name under which anything exists (a link
  // that leads nowhere included) is a fatal error "cannot write file
  // '<name>': File exists", at once or when the finished file would take
  // its place; nothing there is ever replaced.
  struct New_File {};
  Host_Output_File(std::string name, New_File);
  Host_Output_File(const Host_Output_File &) = delete;
  Host_Output_File &operator=(const Host_Output_File &) = delete;
  // A file that was not finished is closed and its temporary file removed.
  ~Host_Output_File();

  void Write(const void *bytes, std::size_t count);
  void Write(const std::string &text) { Write(text.data(), text.size()); }
  // Flushes the stream, synchronises the file with stable storage (fsync),
  // closes it and renames it into place. While
  // a Host_Sync_Batch lives, the file is only flushed, and the batch takes
  // it over to synchronise, close and rename it later.
  void Finish();

  const std::string &name() const { return name_; }

private:
  // Creates the temporary file beside the name (with the permissions of
  // the file under the name, when asked); a fatal error when that fails.
  void Open_Temporary(bool keep_permissions);

  std::string name_;
  std::string temporary_; // empty once finished
  Host_File file_;
  bool new_file_ = false;
};

// Synchronises many output files together. One fsync after each of many
// files makes the storage commit and flush its cache once per file; a batch
// synchronises the files it holds in one pass, with one commit for each
// filesystem: when it holds open_limit() files (it keeps them open, so that
// no write error can be missed), and when Sync_All is called. Side effect:
// while a batch lives, every Host_Output_File::Finish of the process hands
// its file to it.
class Host_Sync_Batch {
public:
  // Half the process's limit of open files, but from 16 to 1024.
  static std::size_t open_limit();

  Host_Sync_Batch();
  Host_Sync_Batch(const Host_Sync_Batch &) = delete;
  Host_Sync_Batch &operator=(const Host_Sync_Batch &) = delete;
  // Ends the batching. Files still held are closed without being
  // synchronised: call Sync_All before.
  ~Host_Sync_Batch();

  // Synchronises, closes and renames into place every file held, in the
  // order they were finished; a failure is a fatal error "cannot write file
  // '<name>': <reason>".
  void Sync_All();

private:
  friend class Host_Output_File;
  struct Held_File {
    std::string name, temporary;
    Host_File file;
    bool new_file = false;
  };
  void Hold(Held_File held);

  std::vector<Held_File> held_;
  std::size_t limit_;
  Host_Sync_Batch *outer_; // the batch this one stands in for, if any
};

// Removes every temporary output file that is not finished yet. Runs by
// itself when the process exits (a fatal error included) and, unless they
// were ignored, when SIGINT, SIGTERM or SIGHUP end it; a caller that ends
// the process otherwise may call it first.
void Remove_Unfinished_Host_Files();

// Synchronises a directory with stable storage, so that the files created
// in it since (their names) survive a crash as well as their data. A
// directory that cannot be opened for this, or whose filesystem does not
// synchronise directories, is passed over; a failing sync is a fatal error
// "cannot write directory '<name>'".
void Sync_Directory(const std::string &name);
// Sync_Directory of the directory that holds the file (the current
// directory for a name without one).
void Sync_Directory_Of(const std::string &file_name);

// Opens an output stream on name; a fatal error when that fails.
void Open_Host_Stream(std::ofstream &stream, const std::string &name, std::ios_base::openmode mode);

// The full size of a regular file, or nothing when it does not exist, is a
// directory or cannot be reached.
std::optional<std::uintmax_t> Query_Full_File_Size(const std::string &name);

// As Query_Full_File_Size, but sizes beyond 32 bits keep their low 32 bits.
std::optional<std::uint32_t> Query_File_Size(const std::string &name);

// Whether the file can be opened for reading now, or the system's reason
// why not ("Permission denied"). Opens it without blocking (a FIFO does not
// hang the run) and closes it again.
Expected<void> Host_File_Readable(const std::string &name);

// Whether a file that reports a size of 0 yields bytes all the same (a file
// of /proc): its size is not known before it is read.
bool Host_File_Yields_Bytes(const std::string &name);

// The size of the file; a fatal error "cannot find file '<name>'" when it
// cannot be found.
std::uint32_t Host_File_Size(const std::string &name);

// Reads the whole file. A file that yields fewer bytes than its measured size
// (it shrank, or a read failed) is a fatal error, so callers never see bytes
// that were not read from the file.
std::vector<std::uint8_t> Read_Host_File(const std::string &name);

#endif
