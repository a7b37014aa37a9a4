// Recovering a card whose catalogue or header was lost or damaged: the
// catalogue is rebuilt from the object header sectors, each of which holds a
// copy of its object's record as it was when the object was written.
#ifndef TESKUIO_CHECK_CARD_RECOVER_H
#define TESKUIO_CHECK_CARD_RECOVER_H

#include <string>

class Card_Device;

// The option that lets --recover --yes write a card header over a sector 0
// that holds something of another system's.
constexpr const char *over_sector_0_option = "--overwrite-sector-0";

// Scans the card at device_path for object header sectors, rebuilds the
// catalogue from them (names and deleted flags of records that survived in
// the damaged catalogue win over the copies), prints it in the -l form with
// what changed, and, only when write is set, writes the new catalogue and
// header after every object's data has been read. Objects are never written.
// Returns whether the recovered catalogue differs from the card's (a card
// that recovers to itself gives false). A sector 0 that holds a partition table, a PC file system or a disc image
// is named in the preview, and a recovery that would write is refused
// (a fatal error, before anything is written) unless over_foreign is set.
bool Recover_Card(const std::string &device_path, bool write, bool over_foreign = false);
// The same on a card that is open already (a card held in memory, in tests).
bool Recover_Card(Card_Device &device, bool write, bool over_foreign = false);

#endif
