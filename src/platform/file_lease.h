// Holding an open file alone against other openers, as a Windows handle opened
// without sharing is held.
#pragma once

#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv::platform {

enum class Lease {
  kExclusive,  // no other opener at all; the descriptor must be open for writing
  kShared,     // no other opener for writing; the descriptor must be open read-only
};

// Takes a lease on the open file, held until it is closed. While it is held,
// another process that opens (kShared: for writing) or truncates the file waits until
// the close. Fails with resource_unavailable_try_again when the file is open in a way
// that conflicts, permission_denied when the caller neither owns the file nor may
// lease others' files, and another code where the file system gives no leases.
Status take_lease(FileRef file, Lease lease);

// Whether the lease taken on the file is still held as taken. One that another opener
// is breaking reads as lost, as does one whose break time ran out: the system tells
// the two apart by no call, and the time left of a break is unknown.
Result<bool> lease_held(FileRef file, Lease lease);

}  // namespace mv::platform
