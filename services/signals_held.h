// Holding back the signals that would end a run halfway through writing the
// card's catalogue and header.
#ifndef TESKUIO_SERVICES_SIGNALS_HELD_H
#define TESKUIO_SERVICES_SIGNALS_HELD_H

#if !defined(_WIN32)
#include <csignal>
#endif

// Holds back the signals that end a run (interrupt, termination, hang-up
// and a closed pipe; on Windows, Ctrl-C, Ctrl-Break and closing the
// console) for its lifetime, and delivers what arrived meanwhile when it
// ends. Between the first write of the catalogue and the flush of the
// header the run must not stop: the card would hold a catalogue that its
// header does not describe.
class Signals_Held {
public:
  Signals_Held();
  ~Signals_Held();
  Signals_Held(const Signals_Held &) = delete;
  Signals_Held &operator=(const Signals_Held &) = delete;

private:
#if !defined(_WIN32)
  sigset_t previous_;
#endif
};

#endif
