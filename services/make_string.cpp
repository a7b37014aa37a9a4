/*
 * One string buffer and the ostream that writes into it make up the process-wide Make_String
 * builder. Begin_Message resets only the stream's format state, so the text is emptied solely by
 * Take_Text.
 */
#include "services/make_string.h"

Make_String_Buffer::Make_String_Buffer() : std::stringbuf(std::ios_base::in | std::ios_base::out) {}

Make_String_Target::Make_String_Target(Make_String_Buffer &buffer) : std::ostream(&buffer) {}

void Make_String_Target::Reset() { init(rdbuf()); }

Message_Builder::Message_Builder() : target_(buffer_) {}

Make_String_Target &Message_Builder::Begin_Message() {
  target_.Reset();
  return target_;
}

std::string Message_Builder::Take_Text() {
  std::string text = buffer_.str();
  buffer_.str(std::string());
  return text;
}

Message_Builder Make_String;
