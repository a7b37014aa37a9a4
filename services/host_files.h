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

struct Host_File_Closer {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// An open C stream that is closed when it goes out of scope.
using Host_File = std::unique_ptr<std::FILE, Host_File_Closer>;

// Opens name with the C stream mode; a fatal error "cannot open file '<name>'"
// when that fails. Never returns an empty handle.
Host_File Open_Host_File(const std::string &name, const char *mode);

// A host file written from start to end, every failure of which ends the
// run: it is created (or truncated) for binary writing, and a write, flush,
// sync or close that fails is a fatal error "cannot write file '<name>'". A
// copy is only reported done once Finish has put it on stable storage.
class Host_Output_File {
public:
  // Creates or truncates the file ("wb"); a fatal error "cannot open file
  // '<name>'" when that fails.
  explicit Host_Output_File(std::string name);

  void Write(const void *bytes, std::size_t count);
  void Write(const std::string &text) { Write(text.data(), text.size()); }
  // Flushes the stream, synchronises the file with stable storage (fsync)
  // and closes it. A file that cannot be synchronised at all (a terminal,
  // /dev/null, a pipe) is only flushed and closed. While a Host_Sync_Batch
  // lives, the file is only flushed, and the batch takes it over to
  // synchronise and close it later.
  void Finish();

  const std::string &name() const { return name_; }

private:
  std::string name_;
  Host_File file_;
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

  // Synchronises and closes every file held, in the order they were
  // finished; a failure is a fatal error "cannot write file '<name>'".
  void Sync_All();

private:
  friend class Host_Output_File;
  void Hold(std::string name, Host_File file);

  std::vector<std::pair<std::string, Host_File>> held_;
  std::size_t limit_;
  Host_Sync_Batch *outer_; // the batch this one stands in for, if any
};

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

// True when the file can be opened for reading now. Opens it without
// blocking (a FIFO does not hang the run) and closes it again.
bool Host_File_Readable(const std::string &name);

// The size of the file; a fatal error "cannot find file '<name>'" when it
// cannot be found.
std::uint32_t Host_File_Size(const std::string &name);

// Reads the whole file. A file that yields fewer bytes than its measured size
// (it shrank, or a read failed) is a fatal error, so callers never see bytes
// that were not read from the file.
std::vector<std::uint8_t> Read_Host_File(const std::string &name);

#endif
