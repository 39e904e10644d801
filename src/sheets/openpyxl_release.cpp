/*
 * Decides whether the installed openpyxl is one of the releases the whole-sheet reads were checked
 * against, and whether a given function or property is still that release's own code. The version
 * string is looked up once per process and matched against a fixed table that assigns each release
 * an era. A second table gives, for each function's qualified name, its expected
 * function_fingerprint in each era. is_release_code ties the two together: it resolves the
 * release, picks the expected fingerprint for the name and era, checks that the object is the
 * named function (or a property made of such functions) and compares fingerprints as whole
 * strings.
 */
#include "sheets/openpyxl_release.hpp"

#include <atomic>
#include <cstring>

#include "module/names.hpp"
#include "sheets/function_fingerprint.hpp"
#include "sheets/wrapper_checks.hpp"

namespace zoru {
namespace {

// The version strings must equal openpyxl's __version__ exactly; a release not listed here,
// including any later one, is never verified. The era values index by_era below, so each must stay
// below era_count.
constexpr OpenpyxlRelease releases[] = {
    {"3.1.0", 0, false}, {"3.1.1", 0, false}, {"3.1.2", 0, false},
    {"3.1.3", 1, true},  {"3.1.4", 1, true},  {"3.1.5", 2, true},
};
// This must be one more than the highest era in releases: 3.1.5 is era 2, so three slots.
constexpr int era_count = 3;

// What each function's code is made of in each era (function_fingerprint),
// read off the released packages; nullptr: as in the era before.
struct KnownCode {
    // The qualified name as the callers pass it to is_release_code, such as
    // "ReadOnlyWorksheet._get_cell".
    const char* qualname;
    // Slots not written in an entry's initializer are value-initialized to nullptr, so an entry
    // that lists only the first era covers every era.
    const char* by_era[era_count];
};

// Each string is compared whole against function_fingerprint's result, so a single changed
// character makes the function count as not the release's own. A function missing from this table
// never matches.
constexpr KnownCode known_code[] = {
    // The cell lookup of a read-only worksheet.
    {"Worksheet.cell", {"self row column value | ValueError _get_cell value"}},
    {"Worksheet.iter_rows",
     {"self min_row max_row min_col max_col values_only | _cells_by_row _current_row any iter max_column max_row"}},
    {"ReadOnlyWorksheet._get_cell", {"self row column | EMPTY_CELL _cells_by_row"}},
    {"ReadOnlyWorksheet._cells_by_row",
     {"self min_col min_row max_col max_row values_only | EMPTY_CELL WorkSheetParser _date_formats _get_row "
      "_get_source _shared_strings close data_only epoch max_column max_row parent parse range",
      "self min_col min_row max_col max_row values_only | EMPTY_CELL WorkSheetParser _date_formats _get_row "
      "_get_source _shared_strings _timedelta_formats data_only epoch max_column max_row parent parse range"}},
    {"ReadOnlyWorksheet._get_row", {"self row min_col max_col values_only | EMPTY_CELL ReadOnlyCell tuple"}},
    {"ReadOnlyWorksheet._get_source", {"self | _archive _worksheet_path open parent"}},
    {"ReadOnlyWorksheet.max_row", {"self | _max_row"}},
    {"ReadOnlyWorksheet.max_column", {"self | _max_column"}},
    {"ReadOnlyCell.__init__",
     {"self sheet row column value data_type style_id | _style_id _value column data_type parent row value"}},
    {"ReadOnlyCell.value", {"self | _value || self value | AttributeError _value"}},
    {"Workbook.epoch",
     {"self | MAC_EPOCH WINDOWS_EPOCH _epoch || self value | MAC_EPOCH ValueError WINDOWS_EPOCH _epoch"}},
    {"Workbook.data_only", {"self | _data_only"}},

    // The sheet parser: every method a pass over the sheet data runs.
    {"WorkSheetParser.__init__",
     {"self src shared_strings data_only epoch date_formats timedelta_formats rich_text | ColBreak HyperlinkList "
      "RowBreak TablePartList col_breaks col_counter column_dimensions data_only date_formats epoch formatting "
      "hyperlinks keep_vba legacy_drawing merged_cells min_col min_row number_formats rich_text row_breaks "
      "row_counter row_dimensions shared_formulae shared_strings source tables timedelta_formats"}},
    {"WorkSheetParser.parse",
     {"self | AutoFilter CF_TAG COL_BREAK_TAG COL_TAG CUSTOM_VIEWS_TAG DataValidationList EXT_TAG FILTER_TAG "
      "FORMAT_TAG HEADER_TAG HYPERLINK_TAG HeaderFooter HyperlinkList LEGACY_TAG MARGINS_TAG MERGE_TAG MergeCells "
      "PAGE_TAG PRINT_TAG PROPERTIES_TAG PROT_TAG PageMargins PrintOptions PrintPageSetup ROW_BREAK_TAG ROW_TAG "
      "SCENARIOS_TAG ScenarioList SheetFormatProperties SheetViewList TABLE_TAG TablePartList VALIDATION_TAG "
      "VIEWS_TAG WorksheetProperties clear from_tree iterparse parse_col_breaks parse_column_dimensions "
      "parse_custom_views parse_extensions parse_formatting parse_legacy parse_row parse_row_breaks "
      "parse_sheet_protection setattr source tag"}},
    {"WorkSheetParser.parse_row",
     {"self row | ValueError attrib col_counter dict float int is_integer parse_cell row_counter row_dimensions "
      "startswith str"}},
    {"WorkSheetParser.parse_cell",
     {"self element | FORMULA_TAG INLINE_STRING OverflowError Text VALUE_TAG ValueError _cast_number bool "
      "col_counter content coordinate_to_tuple data_only date_formats epoch find findtext from_ISO8601 from_excel "
      "from_tree get int parse_formula parse_richtext_string rich_text row_counter shared_strings "
      "timedelta_formats warn"}},
    {"WorkSheetParser.parse_formula",
     {"self element | ArrayFormula DataTableFormula FORMULA_TAG Translator attrib find get shared_formulae text "
      "translate_formula"}},
    {"WorkSheetParser.parse_column_dimensions",
     {"self col | attrib column_dimensions dict get_column_letter int"}},
    {"WorkSheetParser.parse_sheet_protection",
     {"self element | SheetProtection from_tree get protection set_password"}},
    {"WorkSheetParser.parse_extensions",
     {"self element | EXT_TYPES ExtensionList ext format from_tree get upper uri warn"}},
    {"WorkSheetParser.parse_formatting",
     {"self element | ConditionalFormatting TypeError append formatting from_tree warn"}},
    {"WorkSheetParser.parse_legacy", {"self element | Related from_tree id legacy_drawing"}},
    {"WorkSheetParser.parse_row_breaks", {"self element | RowBreak from_tree row_breaks"}},
    {"WorkSheetParser.parse_col_breaks", {"self element | ColBreak col_breaks from_tree"}},
    {"WorkSheetParser.parse_custom_views", {"self element | ColBreak RowBreak col_breaks row_breaks"}},

    // The formula classes that shared, array and data-table formulas go through.
    {"Translator.__init__",
     {"self formula origin | Tokenizer col coordinate_to_tuple row tokenizer"}},
    {"Translator.translate_formula",
     {"self dest row_delta col_delta | LITERAL OPERAND RANGE Token append col coordinate_to_tuple "
      "get_tokens join row subtype translate_range type value"}},
    {"Translator.get_tokens",
     {"self | items tokenizer"}},
    {"Translator.translate_row",
     {"row_str rdelta | TranslatorError int startswith str"}},
    {"Translator.translate_col",
     {"col_str cdelta | TranslatorError ValueError column_index_from_string get_column_letter startswith"}},
    {"Translator.strip_ws_name",
     {"range_str | rsplit"}},
    {"Translator.translate_range",
     {"cls range_str rdelta cdelta | CELL_REF_RE COL_RANGE_RE ROW_RANGE_RE group join match split "
      "strip_ws_name translate_col translate_range translate_row"}},
    {"ArrayFormula.__init__",
     {"self ref text | ref text"}},
    {"DataTableFormula.__init__",
     {"self ref ca dt2D dtr r1 r2 del1 del2 | ca del1 del2 dt2D dtr r1 r2 ref"}},

    // Loading a workbook, as far as the shared strings are read natively.
    {"load_workbook",
     {"filename read_only keep_vba data_only keep_links rich_text | ExcelReader read wb"}},
    {"read_string_table",
     {"xml_source | SHEET_MAIN_NS Text append clear content from_tree iterparse replace tag"}},
    {"ExcelReader.__init__",
     {"self fn read_only keep_vba data_only keep_links rich_text | _validate_archive archive data_only "
      "keep_links keep_vba namelist read_only rich_text shared_strings valid_files"}},
    {"ExcelReader.read",
     {"self | ValueError apply_stylesheet archive assign_names close filename parser read_custom "
      "read_manifest read_only read_properties read_strings read_theme read_workbook read_worksheets wb"}},
    {"ExcelReader.read_manifest",
     {"self | ARC_CONTENT_TYPES Manifest archive from_tree fromstring package read"}},
    {"ExcelReader.read_strings",
     {"self | PartName SHARED_STRINGS archive find open package read_rich_text read_string_table rich_text "
      "shared_strings"}},
    {"ExcelReader.read_workbook",
     {"self | BytesIO ContentType PartName WorkbookParser XLTM XLTX ZIP_DEFLATED ZipFile _archive "
      "_data_only _find_workbook_part _read_only _sheets archive data_only keep_links keep_vba package "
      "parse parser read read_only template valid_files vba_archive wb writestr"}},
    {"ExcelReader.read_properties",
     {"self | ARC_CORE DocumentProperties archive from_tree fromstring properties read valid_files wb"}},
    {"ExcelReader.read_custom",
     {"self | ARC_CUSTOM CustomPropertyList archive custom_doc_props from_tree fromstring read valid_files "
      "wb"}},
    {"ExcelReader.read_theme",
     {"self | ARC_THEME archive loaded_theme read valid_files wb"}},
    {"ExcelReader.read_worksheets",
     {"self | AttributeError COMMENTS_NS CommentSheet MergedCell ReadOnlyWorksheet RelationshipList "
      "SpreadsheetDrawing Table TableDefinition Target Type WorksheetReader _rel_type _rels _sheets "
      "add_chart add_image add_pivot add_table anchor append archive bind_all cache cacheId comment "
      "comments coordinate create_sheet data_only find find_images find_sheets format from_tree fromstring "
      "get_dependents get_rels_path isinstance legacy_drawing name open parser pivot_caches read "
      "read_chartsheet read_only rel_type rich_text shared_strings sheet_state state tables target title "
      "valid_files vba_archive warn warnings wb",
      "self | AttributeError COMMENTS_NS CommentSheet MergedCell ReadOnlyWorksheet RelationshipList "
      "SpreadsheetDrawing Table TableDefinition Target Type WorksheetReader _rel_type _rels _sheets "
      "add_chart add_image add_pivot add_table anchor append archive bind_all cache cacheId close comment "
      "comments coordinate create_sheet data_only find find_images find_sheets format from_tree fromstring "
      "get get_dependents get_rels_path isinstance legacy_drawing name open parser pivot_caches read "
      "read_chartsheet read_only rel_type rich_text shared_strings sheet_state state tables target title "
      "valid_files vba_archive warn warnings wb"}},

    // The cell lookup of an editable worksheet.
    {"Worksheet._get_cell", {"self row column | Cell ValueError _add_cell _cells"}},
    {"Worksheet._add_cell", {"self cell | _cells _current_row col_idx max row"}},
    {"Worksheet.max_row", {"self | _cells max set", "self | _cells max"}},
    {"Worksheet.max_column", {"self | _cells max set", "self | _cells max"}},
    {"Cell.__init__",
     {"self worksheet row column value style_array | Cell __init__ _comment _hyperlink _value column data_type "
      "row super value",
      nullptr,
      "self worksheet row column value style_array | __init__ _comment _hyperlink _value column data_type row "
      "super value"}},
    {"Cell.value", {"self | _value || self value | _bind_value"}},
    {"Cell.col_idx", {"self | column"}},
};

// Gives the fingerprint for qualname in the given era, or nullptr when the name is not listed. For
// example, "Cell.__init__" in era 1 finds nullptr in slot 1 and falls back to slot 0; in era 2 it
// takes slot 2.
const char* expected_code(const char* qualname, int era) {
    for (const KnownCode& known : known_code) {
        if (std::strcmp(known.qualname, qualname) != 0) continue;
        // Walks back from the requested era to the nearest era that wrote down its own code, since
        // a null slot means the code did not change in that era.
        for (int i = era; i >= 0; --i)
            if (known.by_era[i]) return known.by_era[i];
    }
    // Reaching here means no entry has this qualname, which is_release_code treats as not
    // verified.
    return nullptr;
}

// May leave a Python error pending, for example when openpyxl cannot be imported; the caller
// clears it.
const OpenpyxlRelease* find_release() {
    // Importing runs openpyxl's package code when it is not yet loaded.
    Ref package = Ref::steal_or_null(PyImport_ImportModule("openpyxl"));
    if (!package) return nullptr;
    static const Name version{"__version__"};
    Ref installed = attr_or_null(package, version);
    // Only an exact str __version__ is compared; a missing attribute or any other type gives
    // nullptr.
    if (!installed || !PyUnicode_CheckExact(installed.get())) return nullptr;
    // The first exact match wins; the version strings in releases are all distinct.
    for (const OpenpyxlRelease& release : releases)
        if (PyUnicode_CompareWithASCIIString(installed, release.version) == 0) return &release;
    return nullptr;
}

}  // namespace

// The lookup runs with the caller's pending exception stashed and put back afterwards, so callers
// may use this in the middle of error handling.
const OpenpyxlRelease* verified_openpyxl_release() {
    // The installed release does not change under a running process. Threads
    // that look at the same time find the same entry; the release is stored
    // before the flag that publishes it.
    static std::atomic<const OpenpyxlRelease*> release{nullptr};
    static std::atomic<bool> looked{false};
    // Once the flag is seen, the release stored before it is visible too, because of the
    // acquire/release pairing.
    if (looked.load(std::memory_order_acquire)) return release.load(std::memory_order_relaxed);
    const OpenpyxlRelease* found = nullptr;
    PyObject *type, *value, *traceback;
    // The pending exception is taken out first so the import runs with none set; it is put back
    // unchanged at the end.
    PyErr_Fetch(&type, &value, &traceback);
    // Both a PyError thrown by the helpers and a failed import count as no verified release.
    try {
        found = find_release();
    } catch (const PyError&) {
        found = nullptr;
    }
    // Clears whatever the lookup left behind, so that PyErr_Restore hands back exactly the
    // exception that was pending on entry.
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    // Two threads that both get here compute the same answer from the same installed package, so
    // either store leaves the same value.
    release.store(found, std::memory_order_relaxed);
    looked.store(true, std::memory_order_release);
    return found;
}

// Returns false whenever there is no verified release, the name is not in the table, or obj is
// null. For a property both accessors must be the named function; a setter of None passes.
bool is_release_code(PyObject* obj, const char* module, const char* qualname) {
    const OpenpyxlRelease* release = verified_openpyxl_release();
    // The release is checked before obj, so the first call resolves the installed release even
    // when obj is null.
    const char* expected = release ? expected_code(qualname, release->era) : nullptr;
    if (!obj || !expected) return false;
    // Only exact property objects go this way; any other object must itself be the named function.
    if (Py_IS_TYPE(obj, &PyProperty_Type)) {
        static const Name fget{"fget"}, fset{"fset"};
        Ref getter = attr(obj, fget);
        Ref setter = attr(obj, fset);
        // The getter must always be the named function, while the setter is checked only when the
        // property has one.
        if (!is_function_named(getter, module, qualname) ||
            (setter.get() != Py_None && !is_function_named(setter, module, qualname)))
            return false;
    } else if (!is_function_named(obj, module, qualname)) {
        return false;
    }
    // For a property the fingerprint is taken of the property object itself, so it must cover both
    // accessors to match the table's string.
    return function_fingerprint(obj) == expected;
}

}  // namespace zoru
