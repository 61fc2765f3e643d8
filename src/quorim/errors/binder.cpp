// Argument binding for the five constructors: one procedure driven by each constructor's row.
#include "binder.hpp"

#include "class_table.hpp"
#include "exceptions.hpp"
#include "python_versions.hpp"
#include "ref.hpp"
#include "state.hpp"
#include "traceback.hpp"

#include <array>
#include <cstring>
#include <utility>

namespace quorim::errors {
namespace {

// One slot per parameter; a filled slot owns its reference until the call ends.
using Slots = std::array<Ref, max_parameters>;

// Both counts include the instance, since it arrives as the first positional value. With a minimum
// of 2, a maximum of 4 and 5 values given, the text reads "takes at most 4 positional arguments (5
// given)". When minimum and maximum agree, the word stays "exactly" whichever way the call missed.
void raise_count_error(const ConstructorRow& row, bool too_many, Py_ssize_t given) noexcept {
  const char* word = "exactly";
  std::size_t number = row.minimum();
  if (row.minimum() != row.maximum()) {
    word = too_many ? "at most" : "at least";
    number = too_many ? row.maximum() : row.minimum();
  }
  raise_error(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
              "__init__", word, static_cast<Py_ssize_t>(number), number == 1 ? "" : "s", given);
}

const char* parameter_name(const Parameter& parameter) noexcept {
  return text_value(parameter.name).data();  // a string literal, so null-terminated
}

// Content equality of an interned parameter name and a ready exact-str key whose hash is known.
bool same_text(PyObject* name, PyObject* key, Py_hash_t key_hash) noexcept {
  // The hash is read straight from the name's object, which works because interning has already
  // computed it. Ready strings use the narrowest kind that holds their text, so differing kinds
  // mean differing texts, and equal kinds make a byte comparison of length times kind sufficient.
  Py_ssize_t length = PyUnicode_GET_LENGTH(name);
  return reinterpret_cast<PyASCIIObject*>(name)->hash == key_hash &&
         PyUnicode_GET_LENGTH(key) == length && PyUnicode_KIND(key) == PyUnicode_KIND(name) &&
         std::memcmp(PyUnicode_DATA(key), PyUnicode_DATA(name),
                     static_cast<std::size_t>(length) * PyUnicode_KIND(name)) == 0;
}

// The outcomes need different handling: `none` and `filled_by_position` leave raising to
// bind_keywords, while `error` means an exception is already set and must not be replaced.
enum class Match { none, open_slot, filled_by_position, error };

struct MatchResult {
  Match kind;
  // Read by bind_keywords only for `open_slot`; the other kinds carry it just to complete the
  // result.
  std::size_t slot;
};

// Keys equal in content but not the same object as the stored name end up here. Open slots are
// tried first, then those taken by position. A slot filled by an earlier keyword is skipped in the
// first loop and lies outside the second, so repeating that name gives `none` and is reported as
// unexpected.
MatchResult match_exact_str(const ConstructorRow& row, const Slots& slots, std::size_t nargs,
                            PyObject* key) noexcept {
  if (ready_string(key) < 0) return {Match::error, 0};
  Py_hash_t hash = PyObject_Hash(key);
  // -1 is never a valid hash in Python, so it can only signal a failure with the exception set.
  if (hash == -1) return {Match::error, 0};
  for (std::size_t i = nargs; i < row.parameter_count; ++i) {
    if (!slots[i] && same_text(state().text(row.parameters[i].name), key, hash))
      return {Match::open_slot, i};
  }
  for (std::size_t i = 0; i < nargs; ++i) {
    if (same_text(state().text(row.parameters[i].name), key, hash))
      return {Match::filled_by_position, i};
  }
  return {Match::none, 0};
}

// Keys of a str subclass compare through the class's own equality, which may run code or fail.
MatchResult match_str_subclass(const ConstructorRow& row, const Slots& slots, std::size_t nargs,
                               PyObject* key) noexcept {
  for (std::size_t i = nargs; i < row.parameter_count; ++i) {
    if (slots[i]) continue;
    // The result has three states: negative for an exception raised by the comparison, zero for
    // different, positive for equal. Testing it as a plain boolean would take a failure for a
    // match.
    int equal = PyObject_RichCompareBool(state().text(row.parameters[i].name), key, Py_EQ);
    if (equal < 0) return {Match::error, 0};
    if (equal) return {Match::open_slot, i};
  }
  for (std::size_t i = 0; i < nargs; ++i) {
    int equal = PyObject_RichCompareBool(state().text(row.parameters[i].name), key, Py_EQ);
    if (equal < 0) return {Match::error, 0};
    if (equal) return {Match::filled_by_position, i};
  }
  return {Match::none, 0};
}

// Tries the cheapest test first: an interned key from a call site is usually the very object held
// in the state, so pointer comparison settles it without hashing. A miss proves nothing, because
// an equal string may be another object and a name already given by position is not looked at
// here; the slower matchers decide those cases.
MatchResult match_keyword(const ConstructorRow& row, const Slots& slots, std::size_t nargs,
                          PyObject* key) noexcept {
  for (std::size_t i = nargs; i < row.parameter_count; ++i) {
    if (!slots[i] && state().text(row.parameters[i].name) == key) return {Match::open_slot, i};
  }
  if (PyUnicode_CheckExact(key)) return match_exact_str(row, slots, nargs, key);
  // This has to precede the subclass matcher, which would otherwise compare a non-string key
  // through its own equality and report it as merely unexpected.
  if (!PyUnicode_Check(key)) {
    raise_error(PyExc_TypeError, "%.200s() keywords must be strings", "__init__");
    return {Match::error, 0};
  }
  return match_str_subclass(row, slots, nargs, key);
}

// Keywords as a vector call passes them: a tuple of names, their values after the positional ones.
class KeywordNames {
public:
  KeywordNames(PyObject* names, PyObject* const* values) noexcept
      : names_(names), values_(values) {}

  bool next(PyObject*& key, PyObject*& value) noexcept {
    if (index_ >= PyTuple_GET_SIZE(names_)) return false;
    key = PyTuple_GET_ITEM(names_, index_);
    // Name i belongs to value i, so one index serves both and advances only once the pair has been
    // read. Both references handed out are borrowed.
    value = values_[index_++];
    return true;
  }

private:
  PyObject* names_;
  PyObject* const* values_;
  Py_ssize_t index_ = 0;
};

int bind_keywords(const ConstructorRow& row, Slots& slots, std::size_t nargs,
                  KeywordNames keywords) noexcept {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (keywords.next(key, value)) {
    MatchResult match = match_keyword(row, slots, nargs, key);
    switch (match.kind) {
      case Match::open_slot:
        slots[match.slot] = Ref::borrow(value);
        break;
      case Match::filled_by_position:
        raise_error(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                    "__init__", key);
        return -1;
      case Match::none:
        raise_error(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", "__init__",
                    key);
        return -1;
      case Match::error:
        return -1;
    }
  }
  return 0;
}

// Returns a borrowed reference. The binder asks only for slots from row.minimum() on, and a
// missing value below that is an error instead of a default.
PyObject* default_value(Default fallback) noexcept {
  switch (fallback) {
    case Default::empty_str:
      return state().empty_str.get();
    case Default::retry_after:
      return state().default_retry_after.get();
    case Default::none:
    case Default::required:
      break;
  }
  return Py_None;
}

// int(value) for any number; exact ints (and None where allowed) pass as they are.
int apply_integer_rule(const Parameter& parameter, Ref& slot) noexcept {
  PyObject* value = slot.get();
  // The check is for exact int, so True goes on to conversion and becomes 1.
  if (PyLong_CheckExact(value) || (value == Py_None && parameter.rule == Rule::integer_or_none))
    return 0;
  // PyNumber_Long would also parse text, turning "5" into 5. This test turns strings away first,
  // while a float such as 2.7 passes and is truncated to 2.
  if (!PyNumber_Check(value)) {
    raise_error(PyExc_TypeError,
                "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                parameter_name(parameter), "int", Py_TYPE(value)->tp_name);
    return -1;
  }
  Ref converted = Ref::steal(PyNumber_Long(value));
  if (!converted) return -1;
  // The slot takes over the new int and gives up the original argument, so later steps see only
  // the converted value.
  slot = std::move(converted);
  return 0;
}

int apply_float_rule(PyObject* value, double& number) noexcept {
  if (PyFloat_CheckExact(value)) {
    number = PyFloat_AS_DOUBLE(value);
    return 0;
  }
  number = PyFloat_AsDouble(value);
  // -1.0 is both the failure marker and a legitimate result, so only a pending exception tells
  // them apart: an argument of int -1 yields -1.0 with none set and succeeds.
  return number == -1.0 && PyErr_Occurred() ? -1 : 0;
}

// Slot 0 is the instance and has no rule to apply. Integer results replace the slot's object,
// whereas float results go to `bound.numbers` at the same index and leave the object alone. The
// first failure ends the pass, so later arguments are not converted.
[[gnu::always_inline]] inline int apply_conversions(const ConstructorRow& row, Slots& slots,
                                                    BoundArguments& bound) noexcept {
  for (std::size_t i = 1; i < row.parameter_count; ++i) {
    const Parameter& parameter = row.parameters[i];
    if (parameter.rule == Rule::integer || parameter.rule == Rule::integer_or_none) {
      if (apply_integer_rule(parameter, slots[i]) < 0) return -1;
    } else if (parameter.rule == Rule::real) {
      if (apply_float_rule(slots[i].get(), bound.numbers[i]) < 0) return -1;
    }
  }
  return 0;
}

// Handles two rules only: anything other than `exact_str` is taken as the list rule, so the caller
// must filter. None passes for lists but not for strings. A subclass instance is accepted or
// refused by the build setting, and a refusal adds a note to the message.
int check_exact_type(const Parameter& parameter, PyObject* value) noexcept {
  PyTypeObject* expected = parameter.rule == Rule::exact_str ? &PyUnicode_Type : &PyList_Type;
  if (Py_IS_TYPE(value, expected)) return 0;
  if (parameter.rule == Rule::list_or_none && value == Py_None) return 0;
  bool subclass = PyType_IsSubtype(Py_TYPE(value), expected);
  if (subclass && !strict_argument_types) return 0;
  raise_error(
      PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)%s%U",
      parameter_name(parameter), expected->tp_name, Py_TYPE(value)->tp_name, subclass ? ". " : "",
      subclass ? state().text(Text::subclass_note) : state().empty_str.get());
  return -1;
}

// Runs as a pass of its own after all conversions, so a failed conversion of a later argument is
// reported ahead of a wrong type in an earlier one.
[[gnu::always_inline]] inline int check_exact_types(const ConstructorRow& row,
                                                    const Slots& slots) noexcept {
  for (std::size_t i = 1; i < row.parameter_count; ++i) {
    const Parameter& parameter = row.parameters[i];
    if (parameter.rule == Rule::exact_str || parameter.rule == Rule::list_or_none) {
      if (check_exact_type(parameter, slots[i].get()) < 0) return -1;
    }
  }
  return 0;
}

// Called once an exception is set, to attach the constructor's own function name and line to it.
// Its result is what the entry returns.
PyObject* fail_with_entry(const ConstructorRow& row) noexcept {
  return fail_at(row.function_name, row.line);
}

// Inlined into each constructor's entry, as are the conversion and type passes, so that the row's
// counts, rules and body are constants there and its loops unroll. `keywords` is null for a call
// without keywords.
[[gnu::always_inline]] inline PyObject* bind_arguments(const ConstructorRow& row,
                                                       PyObject* function, PyObject* const* args,
                                                       Py_ssize_t nargs,
                                                       const KeywordNames* keywords) noexcept {
  // Must come before the copy below: the slot array holds max_parameters references, and surplus
  // positional values would be written past its end.
  if (static_cast<std::size_t>(nargs) > row.maximum()) {
    raise_count_error(row, true, nargs);
    return fail_with_entry(row);
  }
  const auto positional = static_cast<std::size_t>(nargs);
  Slots slots;
  for (std::size_t i = 0; i < positional; ++i) slots[i] = Ref::borrow(args[i]);
  if (keywords != nullptr && bind_keywords(row, slots, positional, *keywords) < 0)
    return fail_with_entry(row);
  // Defaults go in after the keywords, so that an empty slot here means neither form supplied a
  // value.
  for (std::size_t i = row.minimum(); i < row.parameter_count; ++i) {
    if (!slots[i]) slots[i] = Ref::borrow(default_value(row.parameters[i].fallback));
  }
  for (std::size_t i = positional; i < row.minimum(); ++i) {
    if (!slots[i]) {
      // The count reported is the index of the first empty required slot, not the number of values
      // passed. With a minimum of 3, the instance by position and slot 2 by keyword, slot 1 is
      // empty and the message says 1 given; with slot 1 by keyword instead, it says 2.
      raise_count_error(row, false, static_cast<Py_ssize_t>(i));
      return fail_with_entry(row);
    }
  }
  BoundArguments bound;
  if (apply_conversions(row, slots, bound) < 0) return fail_with_entry(row);
  // Unlike the failures above, this one returns without adding the constructor's traceback entry.
  if (check_exact_types(row, slots) < 0) return nullptr;
  // Pointers are copied only now because a conversion may have replaced a slot's object. They stay
  // valid through the body, since `slots` lives until this function returns.
  for (std::size_t i = 0; i < row.parameter_count; ++i) bound.objects[i] = slots[i].get();
  return row.body(function, bound);
}

// Each constructor's entries, with its row folded in.
template <std::size_t Index>
PyObject* binder_entry(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
  if (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0) {
    return bind_arguments(constructor_table[Index], function, args, nargs, nullptr);
  }
  const KeywordNames keywords(kwnames, args + nargs);
  return bind_arguments(constructor_table[Index], function, args, nargs, &keywords);
}

// The detour through `void (*)()` is the customary way to cast between unlike function types
// without a compiler warning. The flags tell the interpreter to call the entry with four
// parameters, so flags and signature must change together.
template <std::size_t Index>
PyMethodDef definition_of() noexcept {
  return {"__init__",
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binder_entry<Index>)),
          METH_FASTCALL | METH_KEYWORDS, nullptr};
}

template <std::size_t... Index>
std::array<PyMethodDef, sizeof...(Index)> definitions_for(std::index_sequence<Index...>) noexcept {
  return {definition_of<Index>()...};
}

// Element i belongs to row i of the constructor table, as the index sequence expands in order. The
// reinterpret_cast rules out constexpr here, unlike for the dictionary entries.
std::array<PyMethodDef, constructor_count> definitions =
    definitions_for(std::make_index_sequence<constructor_count>{});

}  // namespace

// The index must be below constructor_count; the array access does not check it.
PyMethodDef* constructor_definition(std::size_t index) noexcept { return &definitions[index]; }

}  // namespace quorim::errors
