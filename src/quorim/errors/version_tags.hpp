// Type version tags: what lets a result derived from a class's dictionaries be kept.
#pragma once

#include <Python.h>

namespace quorim::errors {

// The version tag of `type`, or 0 when it has no valid one. The interpreter gives a type a new
// tag whenever the dictionary, the bases or the MRO of the type or of any class it derives from
// change (PyType_Modified), drawing tags from a process-wide counter, so that a type does not get
// back a tag it had (the interpreter's own attribute cache relies on the same). While a type keeps
// a valid tag, whatever was derived from those at that tag still holds. A type without a valid
// tag gets one at its next attribute lookup through the type, while tags are left.
inline unsigned int valid_version_tag(PyTypeObject* type) noexcept {
  return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

}  // namespace quorim::errors
