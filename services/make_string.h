// The process-wide message builder: a string stream into which messages are
// assembled from text and numbers before they are reported.
#ifndef TESKUIO_SERVICES_MAKE_STRING_H
#define TESKUIO_SERVICES_MAKE_STRING_H

#include <ostream>
#include <sstream>
#include <string>

// Accumulates the text of the message being built.
class Make_String_Buffer : public std::stringbuf {
public:
  Make_String_Buffer();
};

// The stream that values are inserted into; it writes into a Make_String_Buffer.
class Make_String_Target : public std::ostream {
public:
  explicit Make_String_Target(Make_String_Buffer &buffer);

  // Puts the stream back into the state of a newly constructed stream:
  // decimal, no width, precision 6, space fill, error state clear.
  void Reset();
};

class Message_Builder {
public:
  Message_Builder();
  Message_Builder(const Message_Builder &) = delete;
  Message_Builder &operator=(const Message_Builder &) = delete;

  // Starts a new message: resets the target's format state so that settings
  // made for one message never leak into the next. Returns the target.
  Make_String_Target &Begin_Message();

  // Returns the text built since the buffer was last emptied, and empties it.
  std::string Take_Text();

  Make_String_Target &Target() { return target_; }

private:
  Make_String_Buffer buffer_;
  Make_String_Target target_;
};

// The one message builder of the process.
extern Message_Builder Make_String;

#endif
