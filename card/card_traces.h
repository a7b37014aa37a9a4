// What a device holds besides a card header, for the runs that would write
// one over it: something of another system's in sector 0 (a PC partition
// table or file system, or one of the home computer's own DFS or ADFS disc
// images, the files that lie next to a card image), or what is left of a
// card whose header sector was lost (object header sectors, journals), which
// --recover brings back and a made-up header would discard.
#ifndef TESKUIO_CARD_CARD_TRACES_H
#define TESKUIO_CARD_CARD_TRACES_H

#include <cstdint>
#include <span>
#include <string>

class Card_Device;

// "a partition table: 1 partition, type 0x0c, 15.9 GB", "a FAT file system",
// "a DFS disc image", "an ADFS disc image"; empty for a blank, zeroed or
// unknown start of the device. Only what is certain is named: a disc image
// passes the filing system's own check of its catalogue and structures, and
// declares more than a blank catalogue does.
std::string Foreign_Contents(Card_Device &device);

// "object header sectors of a card", "a catalogue journal of a card", or
// empty: what a look at the start and the end of the device (2 MB each) and
// at the sectors that the records of a catalogue at card address 512 name
// finds of a card. Each trace is one that only this program writes: an
// object header sector that names the sector right above it, a journal
// sector where its own counts put it.
std::string Card_Traces(Card_Device &device);

#endif
