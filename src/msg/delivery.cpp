// Message delivery. Provisional: nothing is delivered until the queue and GXmsg are built.
#include "msg/delivery.h"

#include "host/host.h"

namespace velm {

void PostMessage(Host&, uint32_t, uint32_t, uint32_t, uint32_t) {}
int8_t ForceMsg(Host&, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int8_t GXmsg(Host&, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void DequeueMessage(Host&) {}
bool UpdateQueuedMessage(Host&, uint32_t, uint32_t, uint32_t) { return false; }
uint8_t PeekKeyMessage(Host&, Message&) { return 0; }
uint8_t TakeMouseMove(Host&, Message&) { return 0; }
void VELMtimer(Host&) {}
bool RequestQuit(Host&) { return true; }

}  // namespace velm
