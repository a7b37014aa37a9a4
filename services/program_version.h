// The program's version and release date: the one place they are written.
// CMakeLists.txt reads the version from this file for the project and its
// Debian package; --version, --help and the banner of every run show the
// text.
#ifndef TESKUIO_SERVICES_PROGRAM_VERSION_H
#define TESKUIO_SERVICES_PROGRAM_VERSION_H

#define TESKUIO_VERSION "0.80"

inline constexpr const char *program_version_text = "Teskuio " TESKUIO_VERSION " (15 October 2024)";

#endif
