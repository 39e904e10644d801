// CPython's own expat, reached through the capsule that pyexpat exports for
// ElementTree, and a parser fed with a document read in chunks from a Python
// file object (a member of the workbook's archive, inflated as it is read).
//
// The parser is set up as ElementTree's XMLParser sets up its own: names come
// as "namespace}local", encodings that expat does not know go through
// Python's codecs, so the same documents are accepted and rejected.
#pragma once

#include "module/ref.hpp"

#include <new>

#include <memory>

namespace zoru {
namespace expat {

// The few expat declarations that the capsule's functions need.
struct ParserStruct;
using Parser = ParserStruct*;
using StartElementHandler = void (*)(void* user_data, const char* name, const char** attributes);
using EndElementHandler = void (*)(void* user_data, const char* name);
using CharacterDataHandler = void (*)(void* user_data, const char* text, int length);
using StartDoctypeHandler = void (*)(void* user_data, const char* name, const char* system_id,
                                     const char* public_id, int has_internal_subset);

}  // namespace expat

// Receives what the parser finds, in document order.
class XmlHandler {
public:
    virtual ~XmlHandler() noexcept(false) = default;
    // `attributes` alternates names and values and ends with a null.
    virtual void start(const char* name, const char** attributes) = 0;
    virtual void end(const char* name) = 0;
    virtual void text(const char* data, int length) = 0;
    // A document type declaration: the native read does not take such documents.
    virtual void doctype() = 0;
};

// A handler that stops at the first trouble: a Python error or a failed
// allocation in one of its steps marks the document failed, and the read is
// left to openpyxl, which meets the same trouble again and raises or warns as
// it does. Documents with a type declaration fail too.
class StoppingXmlHandler : public XmlHandler {
public:
    void doctype() override { failed_ = true; }
    void fail() { failed_ = true; }
    bool failed() const { return failed_; }

protected:
    template <class Step>
    void guarded(const Step& step) {
        try {
            step();
        } catch (const PyError&) {
            PyErr_Clear();
            failed_ = true;
        } catch (const std::bad_alloc&) {
            failed_ = true;
        }
    }

    bool failed_ = false;
};

// One document parsed by expat, fed in chunks from `source.read(n)`.
class XmlFeed {
public:
    // A null pointer (no exception set) when the capsule is missing or not
    // of a layout this module knows.
    static std::unique_ptr<XmlFeed> over(PyObject* source, XmlHandler& handler);
    ~XmlFeed();
    XmlFeed(const XmlFeed&) = delete;
    XmlFeed& operator=(const XmlFeed&) = delete;

    enum class Step { more, end, failed };
    // Reads and parses the next chunk; `failed` when reading raised (the
    // exception is cleared: the read falls back to openpyxl, which meets it
    // again) or expat found the document malformed.
    Step feed_chunk();

private:
    XmlFeed(PyObject* source, expat::Parser parser) : source_(Ref::borrow(source)), parser_(parser) {}
    Ref source_;
    expat::Parser parser_;
    bool finished_ = false;
};

}  // namespace zoru
