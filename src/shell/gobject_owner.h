#pragma once
// Owner of one GObject reference, for members and captures where g_autoptr (which ends with its scope)
// does not fit.

#include <glib-object.h>

#include <memory>

namespace ostrel::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectOwner = std::unique_ptr<T, GObjectUnref>;

}  // namespace ostrel::shell
