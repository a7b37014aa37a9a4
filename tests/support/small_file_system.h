// A small file system of a test's own, for failures that only a full disk
// gives: a tmpfs of a few pages mounted on a folder of the test's scratch
// directory, inside a mount namespace of the process's own (as
// `unshare --mount` makes one), so that nothing outside the process sees it
// and it goes when the process ends. Needs root and the right to make a
// mount namespace; tests skip when that is missing:
//   if (const std::string why = Small_File_System_Missing(scratch); !why.empty())
//     GTEST_SKIP() << why;
//   EXPECT_EXIT({ Mount_Small_File_System(folder, 64 * 1024); ... }, ...);
// Mount only in a process that ends with the test (a death test's child):
// the namespace stays the process's for the rest of its life.
#ifndef TESKUIO_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H
#define TESKUIO_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H

#include <cstddef>
#include <string>

// Why a small file system cannot be mounted here, or empty when it can:
// tried in a child process on a folder it makes in the test's scratch
// directory, and leaves nothing behind.
std::string Small_File_System_Missing(const std::string &scratch);

// Mounts a tmpfs of bytes on the folder (which must exist) in a new mount
// namespace of this process; the reason when that fails, else empty.
std::string Mount_Small_File_System(const std::string &folder, std::size_t bytes);

// Fills the file system that holds the folder with a file there until no
// byte more fits.
void Fill_File_System(const std::string &folder);

#endif
