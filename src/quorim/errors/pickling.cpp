// Reductions that let pickle and copy rebuild the parameterised exceptions without their
// constructors.
#include "pickling.hpp"

#include "exceptions.hpp"
#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"

#include <cstddef>

namespace quorim::errors {
namespace {

// The default reduction of an exception calls its class with `args`, which hold only the
// composed message here, so the constructor would refuse them or store other attributes. This
// one gives (copyreg.__newobj__, (type, *args), attributes): unpickling calls only __new__, which
// sets `args`, and then restores the attributes through BaseException.__setstate__.
//
// `newobj` is the function's bound self, copyreg.__newobj__, owned by the function object.
PyObject* reduce_error(PyObject* newobj, PyObject* error) noexcept {
  if (!PyExceptionInstance_Check(error)) {
    return raise_error(PyExc_TypeError, "expected an exception instance, not %.200s",
                       Py_TYPE(error)->tp_name);
  }
  // The instance's class, args and dictionary are owned before anything is made: making a tuple
  // can run the collector, whose callbacks may give the instance others. BaseException keeps
  // `args` a tuple: __new__ sets one and the setter converts to one.
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(error)));
  Ref held = exception_args(error);
  Ref attributes = Ref::borrow(reinterpret_cast<PyBaseExceptionObject*>(error)->dict);
  PyObject* args = held ? held.get() : state().empty_tuple.get();
  Py_ssize_t count = PyTuple_GET_SIZE(args);
  Ref new_args = Ref::steal(PyTuple_New(count + 1));
  if (!new_args) return nullptr;
  PyTuple_SET_ITEM(new_args.get(), 0, type.release());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyTuple_SET_ITEM(new_args.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
  }
  if (!attributes || PyDict_GET_SIZE(attributes.get()) == 0) {
    return PyTuple_Pack(2, newobj, new_args.get());
  }
  return PyTuple_Pack(3, newobj, new_args.get(), attributes.get());
}

PyMethodDef reduce_definition = {"reduce_error", reduce_error, METH_O, nullptr};

// Whether the pending exception must fail the import: memory exhaustion, as at every other
// step, and anything that is not an error but a request to stop. Any other exception is a
// refusal by copyreg.
bool is_fatal() noexcept {
  return PyErr_ExceptionMatches(PyExc_MemoryError) || !PyErr_ExceptionMatches(PyExc_Exception);
}

// Ends the registration after a failure: -1 when the pending exception is fatal, otherwise 0
// with the exception cleared.
int abandon() noexcept {
  if (is_fatal()) return -1;
  PyErr_Clear();
  return 0;
}

// Takes back the first `count` registrations after a refusal, so that the five classes pickle
// alike. An entry that no longer holds `reduce` is someone else's and stays. A removal that
// fails for a refusal of the table is left as it is; no exception is pending on entry, and on
// return one is only for a fatal failure.
int withdraw(PyObject* copyreg, PyObject* reduce, const ParameterisedClasses& classes,
             std::size_t count) noexcept {
  if (count == 0) return 0;
  Ref table = Ref::steal(PyObject_GetAttrString(copyreg, "dispatch_table"));
  if (!table) return abandon();
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* cls = classes[i].get();
    Ref current = Ref::steal(PyObject_GetItem(table.get(), cls));
    if (!current || (current.get() == reduce && PyObject_DelItem(table.get(), cls) < 0)) {
      if (abandon() < 0) return -1;
    }
  }
  return 0;
}

}  // namespace

int register_reductions(const ParameterisedClasses& classes) noexcept {
  ModuleState& s = state();
  Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
  if (!copyreg) return abandon();
  Ref newobj = Ref::steal(PyObject_GetAttrString(copyreg.get(), "__newobj__"));
  if (!newobj) return abandon();
  // Kept by copyreg's dispatch table only: the module namespace gets no new name.
  Ref reduce =
      Ref::steal(PyCFunction_NewEx(&reduce_definition, newobj.get(), s.text(Text::module_name)));
  if (!reduce) return -1;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    Ref registered = Ref::steal(
        PyObject_CallMethod(copyreg.get(), "pickle", "OO", classes[i].get(), reduce.get()));
    if (registered) continue;
    if (abandon() < 0) return -1;
    return withdraw(copyreg.get(), reduce.get(), classes, i);
  }
  return 0;
}

}  // namespace quorim::errors
