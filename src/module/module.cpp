// The module object: entry point, create and exec slots, imports, namespace.
#include "module/boundary.hpp"
#include "module/datetime_api.hpp"
#include "module/namespace.hpp"
#include "module/runtime_state.hpp"
#include "module/shared_access.hpp"
#include "module/traceback.hpp"

#include <atomic>
#include <cstdint>
#include <string>

namespace zoru {
namespace {

// The same fixed name is used in the version warning and as the sys.modules key, whatever name the
// spec gives.
const char kModuleName[] = "zoru_doziv";

// One `from module import names` (or `import module`) of the module body.
struct Import {
    // A dotted name such as "os.path" is passed whole; PyImport_ImportModule returns the leaf
    // module, so `_path` is bound to os.path itself.
    const char* module;
    struct Binding {
        const char* name;  // the attribute taken from the module; none: the module itself
        const char* bound_as;
    };
    // Unused slots are zero-initialised, so their names are null and run_import skips them; a null
    // name in bindings[0] means the module itself is bound.
    Binding bindings[4];
};

// Statement N of the module body stands on line N of "rozed".
constexpr Import imports[] = {
    {"datetime", {{"datetime", "_datetime"}}},
    {"enum", {{"Enum", "Enum"}}},
    {"openpyxl", {{"load_workbook", "_load_xlsx"}}},
    {"openpyxl.workbook", {{"Workbook", "_BookXLSX"}}},
    {"openpyxl.worksheet.worksheet", {{"Worksheet", "_XLSXSheetNative"}}},
    {"operator", {{"lt", "lt"}}},
    {"os.path", {{nullptr, "_path"}}},
    {"sys", {{nullptr, "_sys"}}},
    {"threading", {{"Thread", "_Thread"}, {"Lock", "_Lock"}, {"Event", "_Event"}}},
    {"time", {{"time", "_now"}}},
    {"traceback", {{nullptr, "_traceback"}}},
    {"typing", {{"Callable", "_Callable"}, {"Tuple", "_Tuple"}, {"Iterable", "_Iterable"}, {"Optional", "_Optional"}}},
    {"typing", {{"List", "_List"}, {"Dict", "_Dict"}, {"Union", "_Union"}}},
    {"watchdog.observers", {{"Observer", "_FSObserver"}}},
    {"watchdog.events", {{"FileSystemEventHandler", "_FileSystemEventHandler"}}},
    {"xlrd", {{"open_workbook", "_load_xls"}}},
    {"xlrd.book", {{"Book", "_BookXLS"}}},
    {"xlrd.sheet", {{"Sheet", "_XLSSheetNative"}}},
};

// The order must match the Builtin enumeration, because capture_builtins stores builtin_names[i]
// in state.builtins[i]; the static_assert only checks the count.
constexpr const char* builtin_names[] = {"property",       "staticmethod", "NotImplementedError", "TypeError",
                                         "range",          "ValueError",   "AttributeError",      "enumerate",
                                         "BaseException",  "super",        "round"};
static_assert(sizeof(builtin_names) / sizeof(*builtin_names) == static_cast<int>(Builtin::count));

// Records the id of the interpreter that first created the module. The value -1 means none yet,
// and it never equals a valid id, since PyInterpreterState_GetID returns -1 only on error.
std::atomic<std::int64_t> first_interpreter{-1};

void bind(PyObject* globals, const char* name, PyObject* value) {
    check(PyDict_SetItemString(globals, name, value));
}

// For a `from` import, the fromlist makes the call return the leaf module, for example
// openpyxl.worksheet.worksheet rather than openpyxl. Each name is then read as an attribute, and a
// missing one raises the ImportError that `from m import x` gives.
void run_import(PyObject* globals, const Import& import) {
    if (!import.bindings[0].name) {
        Ref module = Ref::steal(PyImport_ImportModule(import.module));
        bind(globals, import.bindings[0].bound_as, module);
        return;
    }
    Ref fromlist = Ref::steal(PyList_New(0));
    for (const auto& binding : import.bindings)
        if (binding.name) append(fromlist, text(binding.name));
    Ref module_name = text(import.module);
    Ref module = Ref::steal(PyImport_ImportModuleLevelObject(module_name, globals, nullptr, fromlist, 0));
    for (const auto& binding : import.bindings) {
        if (!binding.name) continue;
        Ref name = text(binding.name);
        Ref value = attr_or_null(module, name);
        if (!value) {
            PyErr_Format(PyExc_ImportError, "cannot import name %S", name.get());
            throw_error();
        }
        bind(globals, binding.bound_as, value);
    }
}

// Each builtin is looked up once, at exec, and held in state.builtins. A name missing from the
// builtins dict fails the import with the NameError text that a Python lookup gives. Py_XSETREF
// releases any value held before.
void capture_builtins(RuntimeState& state) {
    for (int i = 0; i < static_cast<int>(Builtin::count); ++i) {
        Ref name = text(builtin_names[i]);
        Ref value = dict_lookup(state.builtins_dict, name);
        if (!value) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.get());
            throw_error();
        }
        Py_XSETREF(state.builtins[i], value.release());
    }
}

// Reads sys.flags.optimize, the -O level. PyLong_AsLong returns -1 both for a real -1 and on
// error, hence the PyErr_Occurred test.
long optimisation_level() {
    PyObject* flags = PySys_GetObject("flags");  // borrowed
    if (!flags) raise(PyExc_RuntimeError, "lost sys.flags");
    static const Name optimize{"optimize"};
    long level = PyLong_AsLong(attr(flags, optimize));
    if (level == -1 && PyErr_Occurred()) throw_error();
    return level;
}

// "3.12" out of "3.12.1 (main, ...)".
std::string running_version() {
    std::string version(Py_GetVersion());
    auto major_end = version.find('.');
    // For "3.12.1 (main, ...)", major_end is 1 and the first non-digit after it is the second '.',
    // at 4, so the result is "3.12". When no '.' is found, npos keeps the whole string.
    auto minor_end = major_end == std::string::npos ? major_end : version.find_first_not_of("0123456789", major_end + 1);
    return version.substr(0, minor_end);
}

int warn_on_version_mismatch() {
    const std::string built = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
    const std::string running = running_version();
    // Only major and minor versions are compared, so a different patch release gives no warning.
    if (built == running) return 0;
    // Returns -1 when warnings are set to raise, which makes module_exec fail.
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "compiletime version %s of module '%.100s' does not match runtime version %s",
                            built.c_str(), kModuleName, running.c_str());
}

void register_in_sys_modules(PyObject* module) {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    Ref name = text(kModuleName);
    // PyDict_SetDefault keeps an existing entry and returns null only on error, so a module
    // already registered under this name is not replaced.
    check(PyDict_SetDefault(modules, name, module) ? 0 : -1);
}

void forget_module(RuntimeState& state) {
    Py_CLEAR(state.module);
    Py_CLEAR(state.globals);
}

int module_exec(PyObject* module) {
    RuntimeState& state = runtime_state();
    // State holds a single module and its globals. A second exec of the same object does nothing,
    // and exec of any other module object fails.
    if (state.module) {
        if (state.module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'zoru_doziv' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    if (warn_on_version_mismatch() < 0) return -1;

    PyObject* globals = PyModule_GetDict(module);  // borrowed
    if (!globals) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init zoru_doziv");
        return -1;
    }
    // State is filled in before the body runs; on failure, forget_module clears it so that a later
    // import can start again.
    state.module = Py_NewRef(module);
    state.globals = Py_NewRef(globals);

    // Tracks the statement being run, for the traceback. It starts at 1 and goes up after each
    // import, since statement N is on line N; then it takes the line of each function or class
    // definition.
    int line = 1;
    try {
        Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
        // `__builtins__` is bound first, so the globals passed to the imports below already carry
        // builtins.
        bind(globals, "__builtins__", builtins);
        Py_XSETREF(state.builtins_dict, Py_NewRef(PyModule_GetDict(builtins)));
        register_in_sys_modules(module);
        capture_builtins(state);
        import_datetime_api();
        watch_for_interpreter_exit();
        state.optimize = optimisation_level();

        for (const Import& import : imports) {
            run_import(globals, import);
            ++line;
        }
        for (const Entry& entry : namespace_entries()) {
            if (entry.function) {
                line = entry.function->line;
                bind(globals, entry.function->name, make_function(*entry.function));
            } else {
                line = entry.cls->line;
                bind(globals, entry.cls->name, build_class(*entry.cls));
            }
        }
        bind(globals, "__test__", new_dict());
        return 0;
    } catch (...) {
        // Any C++ exception is turned into a pending Python error; if none results, a generic
        // ImportError is set, so exec never returns -1 without an exception set.
        set_error_of_current_exception(nullptr);
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init zoru_doziv");
    add_traceback("init zoru_doziv", line);
    forget_module(state);
    return -1;
}

// Copies spec.<attribute> to the module's `key`; a missing attribute is skipped.
void copy_from_spec(PyObject* spec, PyObject* module_dict, const char* attribute, const char* key, bool skip_none) {
    Ref value = attr_or_null(spec, Ref::steal(PyUnicode_InternFromString(attribute)));
    // A missing attribute is skipped, and with skip_none a None is skipped too, so `__path__` is
    // set only when the spec has search locations.
    if (!value || (skip_none && value.get() == Py_None)) return;
    check(PyDict_SetItemString(module_dict, key, value));
}

PyObject* module_create(PyObject* spec, PyModuleDef*) {
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter == -1) return nullptr;
    std::int64_t first = -1;
    // compare_exchange_strong stores this interpreter's id only while none is recorded. On failure
    // it loads the recorded id into first, so the same interpreter passes and any other
    // interpreter is refused.
    if (!first_interpreter.compare_exchange_strong(first, interpreter) && first != interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    RuntimeState& state = runtime_state();
    // Once exec has run, the existing module is returned instead of a new one, and module_exec
    // accepts it as the same object.
    if (state.module) return Py_NewRef(state.module);
    try {
        static const Name name_attribute{"name"};
        Ref name = attr(spec, name_attribute);
        // The module takes its name from spec.name; its loader, file, package and path entries are
        // copied from the spec's other attributes.
        Ref module = Ref::steal(PyModule_NewObject(name));
        PyObject* module_dict = PyModule_GetDict(module);  // borrowed
        if (!module_dict) throw_error();
        copy_from_spec(spec, module_dict, "loader", "__loader__", false);
        copy_from_spec(spec, module_dict, "origin", "__file__", false);
        copy_from_spec(spec, module_dict, "parent", "__package__", false);
        copy_from_spec(spec, module_dict, "submodule_search_locations", "__path__", true);
        return module.release();
    } catch (...) {
        set_error_of_current_exception(nullptr);
        return nullptr;
    }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(guarded<module_create>)},
    {Py_mod_exec, reinterpret_cast<void*>(guarded<module_exec>)},
#if PY_VERSION_HEX >= 0x030C0000
    // One interpreter per process: a subinterpreter gets the interpreter's own refusal.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
#if PY_VERSION_HEX >= 0x030D0000
    // Safe without the interpreter lock: a free-threaded interpreter keeps it off.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    nullptr,  // no docstring
    0,        // no per-module state
    nullptr,  // no methods: functions are created at execution
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zoru

// PyModuleDef_Init selects multi-phase initialisation, so the interpreter itself calls the create
// and exec slots.
PyMODINIT_FUNC PyInit_zoru_doziv(void) { return PyModuleDef_Init(&zoru::module_def); }
