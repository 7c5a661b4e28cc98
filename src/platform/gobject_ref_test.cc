/*
 * Tests GObjectRef's reference counting by watching a plain GObject through a weak pointer, which
 * becomes null once its last reference is dropped.
 */
#include "platform/gobject_ref.h"

#include <gtest/gtest.h>

#include <utility>

namespace mv::platform {
namespace {

// A weak pointer turns null when the object is finalized.
struct Watched {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GObject* weak = object;
  // The new object holds one reference, the one each test adopts or keeps.
  Watched() { g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&weak)); }
  bool gone() const { return weak == nullptr; }
};

TEST(GObjectRef, ReleasesItsOneReferenceExactlyOnce) {
  Watched w;
  {
    auto first = GObjectRef<GObject>::adopt(w.object);
    GObjectRef<GObject> moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), w.object);
    GObjectRef<GObject> assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(w.gone());
  }
  // The moves passed the one reference along; it was released only when the last holder was
  // destroyed.
  EXPECT_TRUE(w.gone());
}

TEST(GObjectRef, SharedReferenceLeavesTheOwnersOwn) {
  Watched w;
  {
    auto shared = GObjectRef<GObject>::share(w.object);
    auto none = GObjectRef<GObject>::share(nullptr);
    EXPECT_FALSE(none);
  }
  // share took a reference of its own, so dropping it left the original one in place.
  EXPECT_FALSE(w.gone());
  auto handed = GObjectRef<GObject>::adopt(w.object);
  // release hands the reference out without unreffing it; unreffing it here finalizes the object.
  g_object_unref(handed.release());
  EXPECT_TRUE(w.gone());
  EXPECT_FALSE(handed);
}

}  // namespace
}  // namespace mv::platform
