// One owned C object that is not a GObject (GBytes, GUri, a script message
// reply, a curl handle, ...), released with its own unref or free.
#pragma once

#include <memory>

namespace mv::platform {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};

// Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(...)): adopts the reference.
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace mv::platform
