// Recovering a card whose catalogue or header was lost or damaged: the
// catalogue is rebuilt from the object header sectors, each of which holds a
// copy of its object's record as it was when the object was written.
#ifndef TESKUIO_CHECK_CARD_RECOVER_H
#define TESKUIO_CHECK_CARD_RECOVER_H

#include <string>

class Card_Device;

// Scans the card at device_path for object header sectors, rebuilds the
// catalogue from them (names and deleted flags of records that survived in
// the damaged catalogue win over the copies), prints it in the -l form with
// what changed, and, only when write is set, writes the new catalogue and
// header after every object's data has been read. Objects are never written.
// Returns the exit status: 0 when the card was (or would be) recovered.
// When would_change is given, it tells whether the recovered catalogue
// differs from the card's (a card that recovers to itself gives false).
int Recover_Card(const std::string &device_path, bool write, bool *would_change = nullptr);
// The same on a card that is open already (a card held in memory, in tests).
int Recover_Card(Card_Device &device, bool write, bool *would_change = nullptr);

#endif
