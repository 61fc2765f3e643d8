// The class call of the parameterised classes, entering their binders directly.
#pragma once

#include "classes.hpp"

namespace quorim::errors {

// Gives each of `classes` (in constructor-table order) an init slot that enters the class's
// binder directly whenever the interpreter's own init slot would end there, and hands over to
// that slot otherwise; and, where the interpreter reports changes of a class to the module, a
// vectorcall entry that makes the whole class call so while nothing the class call depends on has
// changed. Cannot fail: a class the module cannot follow keeps the interpreter's class call.
void install_class_calls(const ParameterisedClasses& classes) noexcept;

}  // namespace quorim::errors
