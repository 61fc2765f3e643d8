// Reductions that let pickle and copy rebuild the parameterised exceptions without their
// constructors.
#include "pickling.hpp"

#include "class_table.hpp"
#include "exceptions.hpp"
#include "ref.hpp"
#include "state.hpp"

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
  auto* exception = reinterpret_cast<PyBaseExceptionObject*>(error);
  // BaseException keeps `args` a tuple: __new__ sets one and the setter converts to one.
  PyObject* args = exception->args != nullptr ? exception->args : state().empty_tuple.get();
  Py_ssize_t count = PyTuple_GET_SIZE(args);
  Ref new_args = Ref::steal(PyTuple_New(count + 1));
  if (!new_args) return nullptr;
  PyTuple_SET_ITEM(new_args.get(), 0, Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(error))));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyTuple_SET_ITEM(new_args.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
  }
  PyObject* attributes = exception->dict;
  if (attributes == nullptr || PyDict_GET_SIZE(attributes) == 0) {
    return PyTuple_Pack(2, newobj, new_args.get());
  }
  return PyTuple_Pack(3, newobj, new_args.get(), attributes);
}

PyMethodDef reduce_definition = {"reduce_error", reduce_error, METH_O, nullptr};

}  // namespace

int register_reductions() noexcept {
  ModuleState& s = state();
  Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
  if (!copyreg) return -1;
  Ref newobj = Ref::steal(PyObject_GetAttrString(copyreg.get(), "__newobj__"));
  if (!newobj) return -1;
  // Kept by copyreg's dispatch table only: the module namespace gets no new name.
  Ref reduce =
      Ref::steal(PyCFunction_NewEx(&reduce_definition, newobj.get(), s.text(Text::module_name)));
  if (!reduce) return -1;
  for (const ConstructorRow& row : constructor_table) {
    PyObject* cls = PyDict_GetItemWithError(s.module_dict.get(), s.text(row.class_name));
    if (cls == nullptr) {
      if (!PyErr_Occurred()) {
        raise_error(PyExc_NameError, "name '%U' is not defined", s.text(row.class_name));
      }
      return -1;
    }
    Ref registered =
        Ref::steal(PyObject_CallMethod(copyreg.get(), "pickle", "OO", cls, reduce.get()));
    if (!registered) return -1;
  }
  return 0;
}

}  // namespace quorim::errors
