// The order of this list is the order of the module namespace.
#include "module/namespace.hpp"

#include "concurrency/exports.hpp"
#include "containers/exports.hpp"
#include "sheets/exports.hpp"
#include "util/exports.hpp"

namespace zoru {
namespace {

// Each Entry sets exactly one of its two pointers, so the non-null one tells whether it binds a
// function or a class.
constexpr Entry fn(const FunctionSpec& f) { return {&f, nullptr}; }
constexpr Entry cls(const ClassSpec& c) { return {nullptr, &c}; }

// Every entry holds the address of a spec object with static storage, which lets the whole table
// be a constant expression.
constexpr Entry entries[] = {
    cls(XLSXSheet_class),
    cls(XLSSheet_class),
    cls(ExcelSheet_class),
    cls(XLSXBook_class),
    cls(XLSBook_class),
    cls(ExcelBook_class),
    cls(FileSystemObserver_class),
    fn(int_2_bool_list_function),
    fn(bool_list_2_int_function),
    cls(Callback_class),
    fn(timestamp_function),
    fn(timestamp_as_filename_function),
    fn(format_exception_function),
    fn(print_exception_function),
    cls(StrState_class),
    fn(load_a_list_of_dict_from_xlsx_function),
    fn(load_a_dict_of_dict_from_xlsx_function),
    fn(get_the_best_value_function),
    fn(get_middle_value_function),
    fn(make_filename_valid_function),
    cls(ThreadProxy_class),
    cls(CIDict_class),
    cls(Progress_class),
    fn(enum_members_function),
    fn(enum_member_values_function),
    fn(enum_member_names_function),
    fn(make_enum_instance_from_name_function),
    fn(binary_search_function),
    fn(cmp_function),
    fn(bytes_to_hex_function),
    fn(hex_to_bytes_function),
};

}  // namespace

// The span views the static array itself, so it stays valid for the life of the process and takes
// its size from the array bound.
std::span<const Entry> namespace_entries() { return entries; }

}  // namespace zoru
