// What openpyxl's `WorkSheetParser.parse` does with the elements outside the
// sheet data when each one ends: hands it to a method of the parser
// (`parse_column_dimensions`, `parse_extensions`...) or makes one of the
// parser's properties from it (`page_margins`, `merged_cells`...), then clears
// it. Running those through openpyxl's own code gives its exceptions and
// warnings, at the same points.
#pragma once

#include "module/ref.hpp"

namespace zoru {

struct NativePackage;

class ElementDispatch {
public:
    // The table that `parse` sets up before its loop, for `parser`.
    ElementDispatch(const NativePackage& package, PyObject* parser);

    // A whole subtree as iterparse ends its elements: children first.
    void dispatch_tree(PyObject* element);
    // One element at its end; elements that `parse` passes over stay as they are.
    void dispatch(PyObject* element, PyObject* tag);
    // `parse` acts on elements of this tag.
    bool acts_on(PyObject* tag) const;

private:
    Ref parser_;
    Ref table_;  // tag -> bound parser method, or (property name, class)
};

// The parser module's global `name`, read now (another thread may rebind it);
// KeyError when it is gone.
Ref reader_global(const NativePackage& package, const char* name);

}  // namespace zoru
