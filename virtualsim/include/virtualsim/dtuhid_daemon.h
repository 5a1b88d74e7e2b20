/* The virtual guest HID daemon: one per virtual device, inside the process
   that looks its service up, on a queue of its own, serving each connection
   as its own peer. The virtual CoreSimulator starts it from a device's
   "dtuhid" object in devices.json; the tests start it directly.

   Every message a peer receives is one line of D/VirtualSimulator/<udid>/
   dtuhid.log (see dtuhid_log.h), written in one O_APPEND write once its
   outcome is known:
     probe             the liveness barrier; answered replyMs after it was sent,
                       but for the daemon's first unansweredProbes
     handled           an event the device's services took, handleMs each,
                       one after another
     dropped-inactive  an event sent before the peer's services were up
                       (setupMs after its first message), or any message of a
                       silent daemon
     dropped-cancelled an event still waiting when the peer went (cancel,
                       interrupt, the process's exit)
     rejected          a message the daemon cannot decode: a key missing or
                       of the wrong type, an unknown message type or feature,
                       a value outside its set (state 0 outside the probe)
   The first message the daemon receives creates dtuhid.started beside the
   log. */
#ifndef GLIMRA_VIRTUALSIM_DTUHID_DAEMON_H
#define GLIMRA_VIRTUALSIM_DTUHID_DAEMON_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VIRTUAL_DTUHID_SERVICE "com.apple.coredevice.feature.remote.hid.digitizer"

/* A device's "dtuhid" object. */
struct VirtualDTUHIDSettings {
  uint64_t replyMs;         /* default 5 */
  uint64_t setupMs;         /* default 150 */
  uint64_t handleMs;        /* default 1 */
  bool silent;              /* no reply, everything dropped-inactive */
  uint64_t interruptAfter;  /* interrupt a connection after this many handled events; 0 never */
  uint64_t stallAfter;      /* stop taking a peer's messages after this many; 0 never */
  uint64_t unansweredProbes; /* the daemon's first N probes, on any connection, get no reply */
  uint64_t lookupFailures;  /* the process's first N lookups give no port */
  bool endpointFails;       /* every port's endpoint fails */
  bool connectionFails;     /* every endpoint's connection fails */
};

void VirtualDTUHIDSettingsInit(struct VirtualDTUHIDSettings *settings);

/* One lookup of the digitizer service on the device whose state folder is
   `stateDirectory`: a fresh port to the device's daemon (started by the
   process's first lookup, with these settings), or 0 for one of the first
   `lookupFailures` lookups of this device in this process. */
uint32_t VirtualDTUHIDLookup(const char *stateDirectory, const struct VirtualDTUHIDSettings *settings);

/* Waits until the daemon of that device in this process has handled every
   event it took (each is handled handleMs after the one before), at most
   timeoutMs; at once when this process has no daemon for it. A request
   for the frontmost element waits so, so that the app it reads has seen
   the input that was sent before it. */
void VirtualDTUHIDSettle(const char *stateDirectory, uint64_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
