// Posting and delivering messages: the rule that queues, delivers at once or drops a message,
// the synchronous ForceMsg, GXmsg's run of the machine, and the main timer's tick.
#pragma once
#include <cstdint>

namespace velm {

struct Host;
struct Message;

void PostMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3);
int8_t ForceMsg(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3);
int8_t GXmsg(Host& host, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3);
void DequeueMessage(Host& host);
bool UpdateQueuedMessage(Host& host, uint32_t code, uint32_t p1, uint32_t p2);
// The queue inspections behind SYS_PEEKKEY and SYS_TAKEMOVE: `out` is a 16-byte Message in
// MachineMemory; its code word is an input to PeekKeyMessage.
uint8_t PeekKeyMessage(Host& host, Message& inOut);
uint8_t TakeMouseMove(Host& host, Message& out);
// The main timer's tick (every 5 ms).
void VELMtimer(Host& host);
// The alert of a game stopped because it did not give control back when asked to end.
inline constexpr const char* kNotResponding = "The game is not responding. Terminating. So sorry.";
// The machine stopped at a safe point for its interrupt word: ends the game (status 1, with the
// alert that says why) when that is what was asked, else lets the run go on. False when the game
// ends.
bool HandleMachineStop(Host& host);

// The user asks to quit (window close, quit command, scripted quit): the quit handshake.
// True when the program allowed it (message 3 answered nonzero).
bool RequestQuit(Host& host);

}  // namespace velm
