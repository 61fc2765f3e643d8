// Type version tags as the key of results derived from class dictionaries.
//
// The interpreter gives a type a new version tag whenever the dictionary, the bases or the MRO of
// the type or of any class it derives from change (PyType_Modified), so that a result derived
// from those at one tag still holds while the type keeps that tag; the interpreter's own attribute
// cache relies on the same. Where the tags can start over (python_versions.hpp), a type may get
// back a tag it had in another state; a stamp therefore also counts the restarts, which a type of
// the module's own that nothing else looks attributes up on reveals: only a restart takes its tag.
#pragma once

#include "python_versions.hpp"

#include <Python.h>

namespace quorim::errors {

struct VersionStamp {
  unsigned int tag = 0;  // 0: the type had no valid tag; such a stamp matches none
  unsigned int restarts = 0;

  [[nodiscard]] bool matches(const VersionStamp& later) const noexcept {
    return tag != 0 && tag == later.tag && restarts == later.restarts;
  }
};

namespace version_detail {

extern PyTypeObject* witness;  // where the tags restart: a tag-keeping type of the module's own
extern unsigned int restarts;

// Counts a restart and gives the witness a tag again.
void note_restart() noexcept;

}  // namespace version_detail

inline VersionStamp version_stamp(PyTypeObject* type) noexcept {
  if constexpr (version_tags_restart) {
    if (version_detail::witness != nullptr && valid_version_tag(version_detail::witness) == 0)
      version_detail::note_restart();
  }
  return {valid_version_tag(type), version_detail::restarts};
}

// Makes the witness, where the tags can restart. Returns -1 with an exception set on failure.
int prepare_version_stamps() noexcept;

}  // namespace quorim::errors
