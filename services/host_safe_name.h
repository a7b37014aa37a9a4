// Names of the host computer's files made from names that come from
// elsewhere (a file's name on a disc of the machine): what a host cannot
// hold in a file name replaced, and names that would be the same file on
// a host numbered apart.
#ifndef TESKUIO_SERVICES_HOST_SAFE_NAME_H
#define TESKUIO_SERVICES_HOST_SAFE_NAME_H

#include <set>
#include <string>

// The name with each character that Windows or a POSIX system cannot hold
// in a file name (control characters, bytes above 7E hex, < > : " / \ | ?
// *) replaced by "_", as is a trailing space or dot; a name that Windows
// keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case, alone or before a dot) gets "_" appended; an empty name, ".",
// and ".." become "_".
std::string Host_Safe_Name(const std::string &name);

// The names given out in one folder. A host may not tell upper and lower
// case apart, so names that differ only in case are the same name.
class Host_Name_Set {
public:
  // The safe name of name, or, when that is taken already, the first of
  // "<safe>_2", "<safe>_3", ... that is free; the name returned is taken.
  std::string Take(const std::string &name);

private:
  std::set<std::string> taken_; // in lower case
};

#endif
