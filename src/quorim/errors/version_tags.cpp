// The witness of restarts of the type version tags.
#include "version_tags.hpp"

#include "state.hpp"

namespace quorim::errors {
namespace version_detail {

PyTypeObject* witness = nullptr;
unsigned int restarts = 0;

void note_restart() noexcept {
  ++restarts;
  // A lookup through the type gives it a tag, where tags are left.
  (void)_PyType_Lookup(witness, state().text(Text::__init__));
}

}  // namespace version_detail

namespace {

PyType_Slot witness_slots[] = {{0, nullptr}};

PyType_Spec witness_spec = {
    .name = "quorim.errors.version_witness",
    .basicsize = sizeof(PyObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = witness_slots,
};

}  // namespace

int prepare_version_stamps() noexcept {
  if constexpr (version_tags_restart) {
    if (version_detail::witness != nullptr) return 0;
    PyObject* witness = new_heap_type(&witness_spec);
    if (witness == nullptr) return -1;
    // Kept for the life of the process.
    version_detail::witness = reinterpret_cast<PyTypeObject*>(witness);
    (void)_PyType_Lookup(version_detail::witness, state().text(Text::__init__));
  }
  return 0;
}

}  // namespace quorim::errors
