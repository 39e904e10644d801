/*
 * Loads a workbook the way openpyxl's `ExcelReader.read` does, calling each of its steps in the
 * same order, except that the shared-string table is parsed here from expat events. `capture_load`
 * checks that `load_workbook`, every reader step and the globals they use are the release's own
 * code. It keeps them with their pins, and `load_originals` declines the native path as soon as a
 * pinned global has changed. `read_strings` feeds the table through `StringWalker`. Items that are
 * one plain `<t>` become `str` at once; other items are built as ElementTree elements and
 * converted afterwards by openpyxl's `Text`. When the native read gives up, the part is reopened
 * and `read_string_table` reads it instead.
 */
#include "sheets/native_shared_strings.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module/exceptions.hpp"
#include "module/names.hpp"
#include "module/shared_access.hpp"
#include "sheets/native_xml.hpp"
#include "sheets/openpyxl_release.hpp"
#include "sheets/package_originals.hpp"
#include "sheets/package_pins.hpp"
#include "sheets/wrapper_checks.hpp"

namespace zoru {
namespace {

constexpr const char* excel_module = "openpyxl.reader.excel";
constexpr const char* strings_module = "openpyxl.reader.strings";

// The reader's steps, in the order `ExcelReader.read` takes them.
constexpr const char* reader_methods[] = {"__init__", "read", "read_manifest", "read_strings", "read_workbook",
                                          "read_properties", "read_custom", "read_theme", "read_worksheets"};

// Strong references are taken only once every check in capture_load has passed; `pins` records the
// globals that were looked up, so that load_originals can refuse the capture later if any of them
// has been rebound.
struct LoadOriginals {
    PyObject* load_workbook;
    PyObject* excel_globals;
    PyObject* strings_globals;
    PyObject* reader_class;
    PyObject* tree_builder;
    Pins pins;
};

// Only an exact `str` passes, so a subclass or a null value gives false.
bool text_is(PyObject* value, const char* expected) {
    return value && PyUnicode_CheckExact(value) && PyUnicode_CompareWithASCIIString(value, expected) == 0;
}

// Every method in reader_methods, looked up through the pins on the class, must be release code
// under the qualname `ExcelReader.<method>`; a single mismatch declines the whole native load.
bool reader_steps_as_released(Pins& pins, PyObject* reader_class) {
    if (!reader_class || !PyType_Check(reader_class)) return false;
    for (const char* method : reader_methods) {
        std::string qualname = std::string("ExcelReader.") + method;
        if (!is_release_code(pins.class_member(reader_class, method), excel_module, qualname.c_str())) return false;
    }
    return true;
}

// Returns null whenever anything differs from the verified release, and the release check runs
// before any module is looked into.
LoadOriginals* capture_load() {
    if (!verified_openpyxl_release()) return nullptr;
    Ref excel = Ref::steal(PyImport_ImportModule(excel_module));
    Ref strings = Ref::steal(PyImport_ImportModule(strings_module));
    Ref element_tree = Ref::steal(PyImport_ImportModule("xml.etree.ElementTree"));
    PyObject* excel_globals = PyModule_GetDict(excel);
    PyObject* strings_globals = PyModule_GetDict(strings);

    // Kept in a unique_ptr so that each early return frees the partly filled record.
    auto found = std::make_unique<LoadOriginals>();
    Pins& pins = found->pins;
    PyObject* load_workbook = pins.dict_item(excel_globals, "load_workbook");
    PyObject* reader_class = pins.dict_item(excel_globals, "ExcelReader");
    if (!is_release_code(load_workbook, excel_module, "load_workbook") ||
        !reader_steps_as_released(pins, reader_class))
        return nullptr;
    // These are the names that read_strings and read_table use later; each must be the release's
    // object, or exactly the release's content-type string.
    PyObject* table_reader = pins.dict_item(excel_globals, "read_string_table");
    PyObject* iterparse = pins.dict_item(strings_globals, "iterparse");
    PyObject* text = pins.dict_item(strings_globals, "Text");
    PyObject* shared_strings_type = pins.dict_item(excel_globals, "SHARED_STRINGS");
    if (!is_release_code(table_reader, strings_module, "read_string_table") ||
        iterparse != dict_lookup(PyModule_GetDict(element_tree), "iterparse").get() || !text ||
        !text_is(shared_strings_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"))
        return nullptr;
    // Inline strings of a sheet and shared strings go through the same `Text`;
    // the sheet reader checks its internals (native_package.cpp).
    Ref cell_text = Ref::steal(PyImport_ImportModule("openpyxl.cell.text"));
    // An identity check: a `Text` rebound in only one of the two modules declines the native load.
    if (text != dict_lookup(PyModule_GetDict(cell_text), "Text").get()) return nullptr;
    Ref tree_builder = dict_lookup(PyModule_GetDict(element_tree), "TreeBuilder");
    if (!tree_builder) return nullptr;
    found->load_workbook = Py_NewRef(load_workbook);
    found->excel_globals = Py_NewRef(excel_globals);
    found->strings_globals = Py_NewRef(strings_globals);
    found->reader_class = Py_NewRef(reader_class);
    found->tree_builder = tree_builder.release();
    // Ownership passes to captured_once; the references taken above are never dropped here.
    return found.release();
}

// A name of one of the package's modules, read now (strongly: another thread
// may rebind it meanwhile); NameError when it is gone.
Ref package_global(PyObject* globals, const char* name) {
    // dict_lookup gives a strong reference, so the value stays alive even if the module's dict is
    // changed during the call.
    Ref value = dict_lookup(globals, name);
    if (!value) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw_error();
    }
    return value;
}

LoadOriginals* load_originals() {
    // On every call, not just the first, the pins are checked again, so a global rebound after
    // capture makes this return null and the caller falls back to openpyxl.
    LoadOriginals* found = captured_once(capture_load);
    if (!found || !found->pins.unchanged()) return nullptr;
    return found;
}

// Expat reports namespaced names as `namespace}local`, so the prefix includes the closing brace
// and the local name follows directly after it.
constexpr char main_namespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main}";
constexpr std::size_t main_namespace_length = sizeof(main_namespace) - 1;

bool is_main(const char* name, const char* local) {
    return std::strncmp(name, main_namespace, main_namespace_length) == 0 &&
           std::strcmp(name + main_namespace_length, local) == 0;
}

// `text.replace('x005F_', '')`
void drop_escape_marks(std::string& text) {
    static const std::string mark = "x005F_";
    // The common case with no mark returns without copying; otherwise the marks are removed left
    // to right without overlap, as `str.replace` does, so `ax005F_b` becomes `ab`.
    std::size_t at = text.find(mark);
    if (at == std::string::npos) return;
    std::string kept;
    std::size_t from = 0;
    for (; at != std::string::npos; at = text.find(mark, from)) {
        kept.append(text, from, at - from);
        from = at + mark.size();
    }
    kept.append(text, from, std::string::npos);
    text.swap(kept);
}

Ref universal_name(const char* name) {
    // A name without `}` has no namespace and stays as it is; `ns}t` becomes `{ns}t`, the form
    // TreeBuilder gets from iterparse.
    if (!std::strchr(name, '}')) return Ref::steal(PyUnicode_FromString(name));
    std::string braced = "{";
    braced += name;
    return Ref::steal(PyUnicode_FromStringAndSize(braced.data(), static_cast<Py_ssize_t>(braced.size())));
}

// The table's items: `<si>` with one plain `<t>` natively; any other `<si>`
// built as iterparse builds it, for `Text.from_tree(si).content` later.
class StringWalker final : public StoppingXmlHandler {
public:
    // The TreeBuilder class is borrowed from the capture and called afresh for each item that has
    // to be built.
    explicit StringWalker(PyObject* tree_builder) : tree_builder_(Ref::borrow(tree_builder)) {}

    void start(const char* name, const char** attributes) override {
        // Once the walker has failed, all later events are dropped, and the caller discards the
        // partial result.
        if (failed_) return;
        guarded([&] { on_start(name, attributes); });
    }
    void end(const char* name) override {
        if (failed_) return;
        guarded([&] { on_end(name); });
    }
    void text(const char* data, int length) override {
        if (failed_) return;
        guarded([&] { on_text(data, length); });
    }
    // Each item: a str, or an element for `Text`.
    std::vector<Ref>& items() { return items_; }

private:
    // Depth 1 is the table root, 2 an item, 3 an item's child and 4 something inside that child;
    // `depth_` is raised before any return, so on_end always sees matching depths.
    void on_start(const char* name, const char** attributes) {
        ++depth_;
        const bool item = is_main(name, "si");
        // An `<si>` nested at any other depth, or met while an item is being built, is not an item
        // openpyxl's own reader would treat the same way, so the native read gives up.
        if (item && (depth_ != 2 || builder_)) return fail();  // only items of the table itself
        if (builder_) return build_start(name, attributes);
        if (item) {
            in_item_ = true;
            item_children_ = 0;
            text_.clear();
            // `attributes[0]` is non-null when the item has at least one attribute; such an item
            // is built whole, from its start tag on.
            if (attributes[0]) {  // they become arguments of `Text`: openpyxl's own code decides
                builder_ = call_object(tree_builder_);
                build_start(name, attributes);
            }
            return;
        }
        if (!in_item_) return;
        // One <t> as the first child of the item is read natively; anything
        // else (runs, phonetic text, a child inside <t>) is built.
        if (depth_ == 3 && ++item_children_ == 1 && is_main(name, "t")) {
            in_text_ = true;
            return;
        }
        switch_to_builder(name, attributes);
    }

    void on_end(const char* name) {
        // The depth is lowered first, so depth 1 here means an `<si>` has just closed and depth 2
        // means one of its children has closed.
        --depth_;
        if (builder_) {
            static const Name end_method{"end"}, close_method{"close"};
            call_method(builder_, end_method, universal_name(name));
            if (depth_ == 1) {
                // `close` returns the root of what was built, which is the `<si>` element, kept
                // for later conversion by `Text.from_tree`.
                items_.push_back(call_method(builder_, close_method));
                builder_ = nullptr;
                in_item_ = false;
            }
            return;
        }
        if (!in_item_) return;
        if (depth_ == 2) in_text_ = false;
        if (depth_ == 1) {
            drop_escape_marks(text_);
            // An item without a `<t>` gives an empty string; the bytes are decoded as UTF-8 only
            // once the whole item is known.
            items_.push_back(
                Ref::steal(PyUnicode_DecodeUTF8(text_.data(), static_cast<Py_ssize_t>(text_.size()), nullptr)));
            in_item_ = false;
        }
    }

    void on_text(const char* data, int length) {
        // Expat may split one text run over several calls, so pieces are forwarded or appended one
        // by one; text outside `<t>` is dropped in native mode.
        if (builder_) {
            static const Name data_method{"data"};
            call_method(builder_, data_method, Ref::steal(PyUnicode_DecodeUTF8(data, length, nullptr)));
        } else if (in_text_) {
            text_.append(data, static_cast<std::size_t>(length));
        }
    }

    // The item turned out not to be one plain `<t>`: build it from its start
    // (the `<si>` and its first `<t>` with the text seen so far), then go on.
    void switch_to_builder(const char* name, const char** attributes) {
        static const Name start_method{"start"}, data_method{"data"}, end_method{"end"};
        builder_ = call_object(tree_builder_);
        Ref si = universal_name((std::string(main_namespace) + "si").c_str());
        call_method(builder_, start_method, si, new_dict());
        // A new element at depth 4 lies inside the first `<t>`, so the `<t>` is reopened here but
        // left open for the events that follow.
        const bool inside_text = depth_ == 4;
        // `item_children_ > 1` means the first child was a plain `<t>` that has already closed;
        // when the first child itself is not `<t>`, only the `<si>` is replayed.
        if (item_children_ > 1 || inside_text) {
            // The first child was a plain <t> (with attributes that do not count).
            Ref t = universal_name((std::string(main_namespace) + "t").c_str());
            call_method(builder_, start_method, t, new_dict());
            // An empty text is not sent, since a builder given no data leaves the element's text
            // as None.
            if (!text_.empty())
                call_method(builder_, data_method,
                            Ref::steal(PyUnicode_DecodeUTF8(text_.data(), static_cast<Py_ssize_t>(text_.size()),
                                                            nullptr)));
            if (!inside_text) call_method(builder_, end_method, t);
        }
        in_text_ = false;
        build_start(name, attributes);
    }

    // Attribute names go through universal_name as the tag does, and values become `str`, giving
    // the dict iterparse would pass.
    void build_start(const char* name, const char** attributes) {
        static const Name start_method{"start"};
        Ref attrib = new_dict();
        for (; *attributes; attributes += 2)
            set_item(attrib, universal_name(attributes[0]), Ref::steal(PyUnicode_FromString(attributes[1])));
        call_method(builder_, start_method, universal_name(name), attrib);
    }

    // These fields carry state between events: the items so far, the current depth, whether an
    // item or its `<t>` is open, and the current item's text; `builder_` is set only while an item
    // is being built.
    Ref tree_builder_;
    std::vector<Ref> items_;
    int depth_ = 0;
    bool in_item_ = false, in_text_ = false;
    int item_children_ = 0;
    std::string text_;
    Ref builder_;
};

// `Text.from_tree(si).content.replace('x005F_', '')` for the built items.
Ref read_table(LoadOriginals& originals, PyObject* source) {
    // Returns null without an exception when the native read cannot take the document, either
    // because no feed could be made or because the walker failed.
    StringWalker walker(originals.tree_builder);
    std::unique_ptr<XmlFeed> feed = XmlFeed::over(source, walker);
    if (!feed) return nullptr;
    for (;;) {
        const XmlFeed::Step step = feed->feed_chunk();
        // A failed step marks the walker failed, so failures from the feed and from the handlers
        // end the loop the same way.
        if (step == XmlFeed::Step::failed) walker.fail();
        if (walker.failed()) return nullptr;
        if (step == XmlFeed::Step::end) break;
    }
    static const Name from_tree{"from_tree"}, content{"content"}, replace{"replace"};
    Ref mark = text("x005F_"), nothing = text("");
    // `Text` is read from the strings module at this point, just as openpyxl's code would resolve
    // the global when it runs.
    Ref text_class = package_global(originals.strings_globals, "Text");
    Ref strings = new_list(static_cast<Py_ssize_t>(walker.items().size()));
    Py_ssize_t index = 0;
    for (Ref& item : walker.items()) {
        // Exact `str` items are already final; each built element is replaced in place by its
        // converted text before the list takes ownership of it.
        if (!PyUnicode_CheckExact(item.get())) {
            Ref parsed = call_method(text_class, from_tree, item);
            item = call_method(attr(parsed, content), replace, mark, nothing);
        }
        PyList_SET_ITEM(strings.get(), index++, item.release());
    }
    return strings;
}

void close_source(PyObject* source) {
    static const Name close{"close"};
    call_method(source, close);
}

// `ExcelReader.read_strings`, with the table read natively when it can be.
void read_strings(LoadOriginals& originals, PyObject* reader) {
    static const Name package{"package"}, find{"find"}, part_name{"PartName"}, archive{"archive"}, open{"open"},
        shared_strings{"shared_strings"};
    Ref kind = package_global(originals.excel_globals, "SHARED_STRINGS");
    Ref found = call_method(attr(reader, package), find, kind);
    // With no shared-strings part, `reader.shared_strings` is left as the reader set it.
    if (found.get() == Py_None) return;
    // `PartName[1:]` drops the leading `/` of the part name, giving the name the archive's `open`
    // is called with.
    Ref path = Ref::steal(PySequence_GetSlice(attr(found, part_name), 1, PY_SSIZE_T_MAX));
    Ref zip = attr(reader, archive);
    Ref source = call_method(zip, open, path);
    Ref strings;
    try {
        strings = read_table(originals, source);
    } catch (const PyError&) {
        // The pending exception is held aside while the source is closed, so the exception
        // rethrown is the one from the read.
        ExceptionSetAside pending;
        close_source(source);
        throw;
    }
    close_source(source);
    if (!strings) {
        // Something the native read does not take: openpyxl reads the table.
        source = call_method(zip, open, path);
        try {
            strings = call_object(package_global(originals.excel_globals, "read_string_table"), source);
        } catch (const PyError&) {
            ExceptionSetAside pending;
            close_source(source);
            throw;
        }
        close_source(source);
    }
    set_attr(reader, shared_strings, strings);
}

// `raise ValueError(...) from error`, as `ExcelReader.read` words it.
[[noreturn]] void raise_read_error(PyObject* reader, const char* action) {
    // The pending exception becomes both `__cause__` and `__context__`, as `raise ... from error`
    // sets them. SetCause and SetContext each steal a reference, which is why one is a new
    // reference and the other is released.
    Ref error = take_exception();
    static const Name archive{"archive"}, filename{"filename"};
    // The archive's filename is passed through `format()`, so it shows as `str` would show it.
    Ref name = Ref::steal(PyObject_Format(attr(attr(reader, archive), filename), nullptr));
    Ref message = Ref::steal(PyUnicode_FromFormat(
        "Unable to read workbook: could not %s from %U.\n"
        "This is most probably because the workbook source files contain some invalid XML.\n"
        "Please see the exception for more details.",
        action, name.get()));
    Ref raised = call_object(PyExc_ValueError, message);
    PyException_SetCause(raised, Py_NewRef(error.get()));
    PyException_SetContext(raised, error.release());
    PyErr_SetObject(PyExc_ValueError, raised);
    throw_error();
}

// `ExcelReader.read`, step by step.
void read(LoadOriginals& originals, PyObject* reader) {
    // `action` follows the step under way, so the message names the step that failed. Only a
    // ValueError is rewrapped; any other exception passes through unchanged.
    static const Name read_manifest{"read_manifest"}, read_workbook{"read_workbook"},
        read_properties{"read_properties"}, read_custom{"read_custom"}, read_theme{"read_theme"},
        read_worksheets{"read_worksheets"}, parser{"parser"}, assign_names{"assign_names"}, archive{"archive"},
        wb{"wb"}, read_only{"read_only"}, close{"close"};
    const char* action = "read manifest";
    try {
        call_method(reader, read_manifest);
        action = "read strings";
        read_strings(originals, reader);
        action = "read workbook";
        call_method(reader, read_workbook);
        action = "read properties";
        call_method(reader, read_properties);
        action = "read custom properties";
        call_method(reader, read_custom);
        action = "read theme";
        call_method(reader, read_theme);
        action = "read stylesheet";
        // `apply_stylesheet` is looked up when this step runs, not taken from the capture.
        call_object(package_global(originals.excel_globals, "apply_stylesheet"), attr(reader, archive),
             attr(reader, wb));
        action = "read worksheets";
        call_method(reader, read_worksheets);
        action = "assign names";
        call_method(attr(reader, parser), assign_names);
        // A read-only workbook keeps its archive open.
        if (!truthy(attr(reader, read_only))) call_method(attr(reader, archive), close);
    } catch (const PyError&) {
        if (PyErr_ExceptionMatches(PyExc_ValueError)) raise_read_error(reader, action);
        throw;
    }
}

}  // namespace

Ref load_workbook_natively(PyObject* load, PyObject* filename, PyObject* read_only, PyObject* data_only) {
    // Null without an exception when the capture is unusable or `load` is not the captured
    // `load_workbook`; the caller then calls `load` itself.
    LoadOriginals* originals = load_originals();
    if (!originals || load != originals->load_workbook) return nullptr;
    // The defaults of (read_only, keep_vba, data_only, keep_links, rich_text).
    PyObject* defaults = PyFunction_GetDefaults(load);
    // The defaults must be exactly five, with rich_text's default False, matching the positions
    // read below.
    if (!defaults || !PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) != 5 ||
        PyTuple_GET_ITEM(defaults, 4) != Py_False)
        return nullptr;
    // When `data_only` is not given, the function's own default (index 2) is used; keep_vba and
    // keep_links come from indexes 1 and 3, while rich_text is passed as False.
    PyObject* only_data = data_only ? data_only : PyTuple_GET_ITEM(defaults, 2);
    Ref reader = call_object(originals->reader_class, filename, read_only, PyTuple_GET_ITEM(defaults, 1), only_data,
                      PyTuple_GET_ITEM(defaults, 3), Py_False);
    read(*originals, reader);
    static const Name wb{"wb"};
    return attr(reader, wb);
}

}  // namespace zoru
