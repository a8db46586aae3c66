#pragma once

namespace quorvel::platform {

// Whether a security descriptor (SECURITY_DESCRIPTOR) names userSid (a SID) as its owner: a named object
// that already exists belongs to the program only when its owner is the user the program runs as.
bool objectOwnerIsUser(const void* securityDescriptor, const void* userSid);

} // namespace quorvel::platform
