// State of the program-service commands: the loaded profile text and the directory listing.
#pragma once

namespace velm {

struct ServicesState {};

}  // namespace velm
