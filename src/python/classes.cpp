// Class creation shared by all 19 classes.
#include "python/classes.hpp"

#include <vector>

#include "structmember.h"

namespace orvane::py {

namespace {

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_TypeError, "No constructor defined");
    return nullptr;
}

// A placeholder entry that makes "__module__" present in the new class's
// dict, so class creation neither derives a module from the name nor warns
// about its absence; it is replaced by the str "builtins" right after.
PyMemberDef module_placeholder[] = {
    {"__module__", T_OBJECT, 0, READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

void add_slot(std::vector<PyType_Slot>& slots, int slot, void* pfunc) {
    slots.push_back(PyType_Slot{slot, pfunc});
}

template <typename Fn>
void* as_slot(Fn fn) {
    return reinterpret_cast<void*>(fn);
}

}  // namespace

Ref create_class(const ClassSpec& spec) {
    std::vector<PyType_Slot> slots;
    add_slot(slots, Py_tp_doc, const_cast<char*>(spec.doc));
    add_slot(slots, Py_tp_dealloc, as_slot(spec.dealloc));
    add_slot(slots, Py_tp_new, as_slot(spec.new_fn != nullptr ? spec.new_fn : &no_constructor));
    if (spec.getset != nullptr) add_slot(slots, Py_tp_getset, spec.getset);
    if (spec.methods != nullptr) add_slot(slots, Py_tp_methods, spec.methods);
    if (spec.repr != nullptr) add_slot(slots, Py_tp_repr, as_slot(spec.repr));
    if (spec.richcompare != nullptr) add_slot(slots, Py_tp_richcompare, as_slot(spec.richcompare));
    if (spec.to_int != nullptr) add_slot(slots, Py_nb_int, as_slot(spec.to_int));
    if (spec.unhashable) add_slot(slots, Py_tp_hash, as_slot(&PyObject_HashNotImplemented));
    add_slot(slots, Py_tp_members, module_placeholder);
    add_slot(slots, 0, nullptr);

    // The bare name (no module qualifier) and __module__ "builtins", as for
    // the interpreter's own types. No BASETYPE (no subclassing), no HAVE_GC,
    // and no dict or weakref offsets.
    PyType_Spec type_spec{spec.name, spec.basic_size, 0, Py_TPFLAGS_DEFAULT, slots.data()};
    Ref type = Ref::check(PyType_FromSpec(&type_spec));
    Ref builtins = Ref::check(PyUnicode_FromString("builtins"));
    if (PyObject_SetAttrString(type.get(), "__module__", builtins.get()) != 0) fail();
    return type;
}

}  // namespace orvane::py
