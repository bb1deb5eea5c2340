// Reading the UDisks2 service's messages into the object tree (UDisks2Objects.h).
#pragma once

#include <systemd/sd-bus.h>

#include "image/Status.h"
#include "platform/drives/UDisks2Objects.h"

namespace zuv::platform::udisks2 {

// The dictionary a{oa{sa{sv}}} at the message's read position (GetManagedObjects' reply): every
// object with its interfaces and their properties. Of the values, the types a drive list needs
// are kept (s o g b t x u i ay as ao aay, see Value); a property of another type is there with
// an empty Value. Fails with the system's reason (Reason(), the Message() empty) on the first
// sd-bus call that fails, a message of another shape included. Needs LoadSdBus().
Result<Objects> ReadObjects(sd_bus_message* message);

// The kind of the service's refusal, from the error's name and its text: NotAuthorized (and the
// errors under it) Denied; DeviceBusy Busy; an unknown object or method (a card gone, a service
// too old for the call) NoMedium; anything else Other. The catch-all Failed names nothing, so
// the kernel's words it passes on decide: "target is busy" or EBUSY's Busy, ENOMEDIUM's
// NoMedium.
ErrorKind RefusalKind(const std::string& name, const std::string& message);

}  // namespace zuv::platform::udisks2
