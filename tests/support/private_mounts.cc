#include "support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace mv::testing {

std::string in_private_mount_namespace(const std::function<void(const BindMount& bind)>& fn) {
  std::string failure;
  // unshare gives only the calling thread the new namespace; it ends with it.
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      failure = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    // Without this the mounts would propagate back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failure = std::string("mounts stay shared: ") + std::strerror(errno);
      return;
    }
    fn([](const std::filesystem::path& from, const std::filesystem::path& to) {
      return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    });
  }).join();
  return failure;
}

}  // namespace mv::testing
