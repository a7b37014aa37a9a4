/*
 * Formats the fatal error for a failed card transfer, with or without a trailing note.
 */
#include "card/card_store.h"

#include <iomanip>

#include "services/make_string.h"
#include "services/messages.h"

void Transfer_Error(const char *what, std::uint32_t address, std::uint32_t length) {
  Transfer_Error(what, address, length, "");
}

void Transfer_Error(const char *what, std::uint32_t address, std::uint32_t length, const std::string &note) {
  auto &s = Make_String.Begin_Message();
  // setw applies only to the next output, so it is given before each number to pad both to 8
  // columns.
  s << what << " flash card @ " << std::hex << std::setw(8) << address << " + " << std::setw(8) << length;
  Fatal_Error(Make_String.Take_Text(), note);
}
