// A loop device over an image file, for tests that run the card store on a
// real block device. Attaching needs root and a working losetup; tests skip
// when Attach fails:
//   Loop_Device loop;
//   if (!loop.Attach(image)) GTEST_SKIP() << Loop_Device::Missing_Text();
// Test suites that use one have names that start with "LoopDevice", which
// gives them the ctest label "loop" (ctest -L loop runs them alone).
#ifndef TESKUIO_TESTS_SUPPORT_LOOP_DEVICE_H
#define TESKUIO_TESTS_SUPPORT_LOOP_DEVICE_H

#include <string>

class Loop_Device {
public:
  Loop_Device() = default;
  Loop_Device(const Loop_Device &) = delete;
  Loop_Device &operator=(const Loop_Device &) = delete;
  ~Loop_Device() { Detach(); }

  // Attaches the image file to a free loop device; false when that cannot
  // be done here (not root, no losetup, no free loop device).
  bool Attach(const std::string &image);
  // Writes everything the device still holds to the image file, then
  // detaches. Does nothing when not attached; a step that fails fails the
  // test.
  void Detach();
  // The block device, e.g. /dev/loop3; empty when not attached.
  const std::string &path() const { return path_; }

  static std::string Missing_Text();

private:
  std::string path_;
};

#endif
