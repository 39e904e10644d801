/*
 * Connects CPython's bundled expat, found through pyexpat's capsule, to an XmlHandler and feeds it
 * a document read in chunks from a Python file object. The capsule is imported and checked once
 * per process; XmlFeed::over sets up a parser whose callbacks pass each event to the handler given
 * as user data. Each feed_chunk call then reads one chunk and parses it, until an empty read ends
 * the document or a read or parse failure stops it.
 */
#include "sheets/native_xml.hpp"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "module/exceptions.hpp"
#include "module/names.hpp"

namespace zoru {
namespace {

using namespace expat;

// The layout of pyexpat's `struct PyExpat_CAPI` up to the last member that
// every supported interpreter has (newer ones append members after it).
struct ExpatCapi {
    // Only layout matters here: members are reached by their offset, so their order and types must
    // match the capsule's struct exactly.
    char* magic;
    int size;
    int major_version;
    int minor_version;
    int micro_version;
    const char* (*ErrorString)(int code);
    int (*GetErrorCode)(Parser parser);
    unsigned long (*GetErrorColumnNumber)(Parser parser);
    unsigned long (*GetErrorLineNumber)(Parser parser);
    int (*Parse)(Parser parser, const char* data, int length, int is_final);
    Parser (*ParserCreate_MM)(const char* encoding, const void* memory_suite, const char* namespace_separator);
    void (*ParserFree)(Parser parser);
    void (*SetCharacterDataHandler)(Parser parser, CharacterDataHandler handler);
    void (*SetCommentHandler)(Parser parser, void* handler);
    void (*SetDefaultHandlerExpand)(Parser parser, void* handler);
    void (*SetElementHandler)(Parser parser, StartElementHandler start, EndElementHandler end);
    void (*SetNamespaceDeclHandler)(Parser parser, void* start, void* end);
    void (*SetProcessingInstructionHandler)(Parser parser, void* handler);
    void (*SetUnknownEncodingHandler)(Parser parser, void* handler, void* data);
    void (*SetUserData)(Parser parser, void* user_data);
    void (*SetStartDoctypeDeclHandler)(Parser parser, StartDoctypeHandler handler);
    int (*SetEncoding)(Parser parser, const char* encoding);
    void* DefaultUnknownEncodingHandler;
    // Members after this one differ between interpreters; none is used.
    void* SetHashSalt;
};

constexpr const char capsule_magic[] = "pyexpat.expat_CAPI 1.1";

const ExpatCapi* load_capi() {
    // Any exception pending on entry is set aside while the import runs, so a failed import does
    // not disturb it.
    ExceptionSetAside pending;
    auto* capi = static_cast<const ExpatCapi*>(PyCapsule_Import("pyexpat.expat_CAPI", 0));
    // The size check requires the capsule to reach at least to the end of
    // DefaultUnknownEncodingHandler, the last member used; a wrong magic string or a smaller
    // struct gives nullptr.
    if (!capi || !capi->magic || std::strcmp(capi->magic, capsule_magic) != 0 ||
        capi->size < static_cast<int>(offsetof(ExpatCapi, SetHashSalt)))
        return nullptr;
    return capi;
}

// Not a guarded static: loading imports pyexpat, which runs Python code, and a
// thread waiting on a static's guard would hold up the others (or the
// interpreter lock) meanwhile. Threads that load at once find the same capsule.
const ExpatCapi* capi() {
    static std::atomic<const ExpatCapi*> found{nullptr};
    static std::atomic<bool> loaded{false};
    // The outcome is remembered even when it is nullptr, so a missing or unknown capsule is not
    // imported again on later calls.
    if (loaded.load(std::memory_order_acquire)) return found.load(std::memory_order_relaxed);
    const ExpatCapi* api = load_capi();
    found.store(api, std::memory_order_relaxed);
    loaded.store(true, std::memory_order_release);
    return api;
}

// The user data is always the handler that XmlFeed::over registered with SetUserData.
XmlHandler& handler_of(void* user_data) { return *static_cast<XmlHandler*>(user_data); }

void on_start(void* user_data, const char* name, const char** attributes) {
    handler_of(user_data).start(name, attributes);
}
void on_end(void* user_data, const char* name) { handler_of(user_data).end(name); }
void on_text(void* user_data, const char* data, int length) { handler_of(user_data).text(data, length); }
void on_doctype(void* user_data, const char*, const char*, const char*, int) { handler_of(user_data).doctype(); }

// What iterparse asks of its source at a time.
constexpr Py_ssize_t chunk_size = 16 * 1024;

}  // namespace

std::unique_ptr<XmlFeed> XmlFeed::over(PyObject* source, XmlHandler& handler) {
    const ExpatCapi* api = capi();
    if (!api) return nullptr;
    // The "}" separator makes expat report namespaced names as "namespace}local".
    Parser parser = api->ParserCreate_MM(nullptr, nullptr, "}");
    if (!parser) throw std::bad_alloc();
    api->SetUserData(parser, &handler);
    api->SetElementHandler(parser, on_start, on_end);
    api->SetCharacterDataHandler(parser, on_text);
    api->SetStartDoctypeDeclHandler(parser, on_doctype);
    // Unknown encodings go to the capsule's default handler, as ElementTree's parser does.
    api->SetUnknownEncodingHandler(parser, api->DefaultUnknownEncodingHandler, nullptr);
    return std::unique_ptr<XmlFeed>(new XmlFeed(source, parser));
}

// over() returns a feed only after capi() succeeded, so the cached non-null capsule is the one
// found here.
XmlFeed::~XmlFeed() { capi()->ParserFree(parser_); }

XmlFeed::Step XmlFeed::feed_chunk() {
    if (finished_) return Step::end;
    static const Name read{"read"};
    Ref size = Ref::steal(PyLong_FromSsize_t(chunk_size));
    PyObject* chunk = PyObject_CallMethodOneArg(source_, read, size);
    // A raising read() or one that returns something other than exact bytes both end in failed,
    // with the error cleared.
    if (!chunk || !PyBytes_CheckExact(chunk)) {
        Py_XDECREF(chunk);
        PyErr_Clear();
        return Step::failed;
    }
    Ref owned = Ref::steal(chunk);
    const Py_ssize_t length = PyBytes_GET_SIZE(chunk);
    // More bytes than requested counts as a failure; it also keeps the length within the int that
    // Parse takes.
    if (length > chunk_size) return Step::failed;
    // An empty read marks the end: it is passed to expat as the final call, so expat checks that
    // the document is complete. For a 40 KiB member the reads give 16384, 16384, 8192 and then 0
    // bytes, and the fourth call returns end.
    finished_ = length == 0;
    if (!capi()->Parse(parser_, PyBytes_AS_STRING(chunk), static_cast<int>(length), finished_ ? 1 : 0))
        return Step::failed;
    return finished_ ? Step::end : Step::more;
}

}  // namespace zoru
