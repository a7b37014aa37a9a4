// Replacing a card's catalogue and header outright, as recovery does after it
// has rebuilt the catalogue from the object header sectors.
#ifndef TESKUIO_CARD_CATALOGUE_REWRITE_H
#define TESKUIO_CARD_CATALOGUE_REWRITE_H

#include <cstdint>

#include "card/card_catalogue.h"

class Card_Device;

// Sorts the entries as every catalogue is written, writes their journal
// below free_pointer where there is room (see catalogue_journal.h), then
// writes them as the whole catalogue area (the rest of its last sector zero)
// with one write and flushes it to stable storage, then writes a header with the signature,
// their count and free_pointer and flushes that. The catalogue must end at
// or below free_pointer (a fatal error otherwise, before anything is
// written). Signals that end a run wait until the header is flushed.
// Progress lines on standard output.
void Write_Recovered_Catalogue(Card_Device &device, Card_Catalogue::Entry_List entries, std::uint32_t free_pointer);

#endif
