// The other names of a card on the host: the loop devices that an image file
// is attached to, the image file behind a loop device, and whether two paths
// reach the same card by any of these names. Only queries: nothing here ends
// the run or changes anything. The loop device and partition answers come
// from Linux's /sys; elsewhere they are empty.
#ifndef TESKUIO_SERVICES_HOST_ALIASES_H
#define TESKUIO_SERVICES_HOST_ALIASES_H

#include <optional>
#include <string>
#include <vector>

// The loop devices ("/dev/loopN") whose backing file is the regular file
// name (the same device and inode, whatever path the loop device was set up
// with). Empty when name is not a regular file or no loop device uses it.
std::vector<std::string> Loop_Devices_Backed_By(const std::string &name);

// The path of the file behind the loop device (as the kernel names it), or
// nothing when name is not an attached loop device.
std::optional<std::string> Loop_Backing_File(const std::string &name);

// True when a and b reach the same card, links followed: the same file (a
// symbolic or hard link, or another path), the same block device (another
// node), a block device and one of its partitions, or a loop device (or a
// partition of one) and the image file it is backed by, or two loop devices
// backed by the same file. A path that does not exist names no card.
bool Names_Same_Card(const std::string &a, const std::string &b);

#endif
