// FileSystemObserver: a change flag over a directory watched by watchdog. The
// object is its own event handler, reached through a forwarder that refers to
// it weakly; watchdog's observer thread calls `on_any_event`, the caller polls
// `changed` and clears it with `reset`.
#include "concurrency/event_forwarder.hpp"
#include "concurrency/exports.hpp"
#include "module/runtime.hpp"

namespace zoru {
namespace {

const Name observer_attr{"_FileSystemObserver__observer"};
const Name changed_attr{"_FileSystemObserver__changed"};

Ref init(Call& call, PyObject* self, PyObject* path, PyObject* recursive) {
    call.at(198);
    static const Name observer_class{"_FSObserver"};
    set_attr(self, observer_attr, call_object(global(observer_class)));
    // The flag is cleared before the observer starts, so that no event that
    // arrives while the constructor is still running is lost.
    call.at(201);
    set_attr(self, changed_attr, Py_False);
    call.at(199);
    // `recursive` by keyword: newer watchdog releases take it only that way.
    static const Name schedule{"schedule"}, recursive_name{"recursive"};
    Ref schedule_method = attr(attr(self, observer_attr), schedule);
    call_with_keywords(schedule_method, {event_forwarder_to(self), path}, {{recursive_name, recursive}});
    call.at(200);
    static const Name start{"start"};
    call_method(attr(self, observer_attr), start);
    return none();
}

Ref changed(Call& call, PyObject* self) {
    call.at(205);
    return attr(self, changed_attr);
}

Ref reset(Call& call, PyObject* self) {
    call.at(208);
    set_attr(self, changed_attr, Py_False);
    return none();
}

Ref on_any_event(Call& call, PyObject* self, PyObject* /*event*/) {
    call.at(211);
    set_attr(self, changed_attr, Py_True);
    return none();
}

Ref close(Call& call, PyObject* self) {
    call.at(214);
    Ref observer = attr(self, observer_attr);
    if (observer.get() == Py_None) return none();
    call.at(216);
    static const Name stop{"stop"}, join{"join"};
    call_method(observer, stop);
    call.at(217);
    call_method(attr(self, observer_attr), join);
    call.at(218);
    set_attr(self, observer_attr, Py_None);
    return none();
}

Ref finalise(Call& call, PyObject* self) {
    call.at(221);
    static const Name close_name{"close"};
    call_method(self, close_name);
    return none();
}

constexpr Param init_params[] = {
    {"self"},
    {"path", Value::absent(), Value::str("str")},
    {"recursive", Value::truth(true), Value::builtin("bool")},
};
const FunctionSpec init_function{.name = "__init__", .qualname = "FileSystemObserver.__init__", .line = 197,
                                 .params = init_params, .body = body<init>};

const FunctionSpec changed_function{.name = "changed", .qualname = "FileSystemObserver.changed", .line = 204,
                                    .params = self_only, .returns = Value::builtin("bool"), .body = body<changed>};

const FunctionSpec reset_function{.name = "reset", .qualname = "FileSystemObserver.reset", .line = 207,
                                  .params = self_only, .body = body<reset>};

constexpr Param on_any_event_params[] = {{"self"}, {"event"}};
const FunctionSpec on_any_event_function{.name = "on_any_event", .qualname = "FileSystemObserver.on_any_event",
                                         .line = 210, .params = on_any_event_params, .body = body<on_any_event>};

const FunctionSpec close_function{.name = "close", .qualname = "FileSystemObserver.close", .line = 213,
                                  .params = self_only, .body = body<close>};

const FunctionSpec del_function{.name = "__del__", .qualname = "FileSystemObserver.__del__", .line = 220,
                                .params = self_only, .body = body<finalise>};

constexpr Member members[] = {
    Member::method(init_function),
    Member::property(changed_function),
    Member::method(reset_function),
    Member::method(on_any_event_function),
    Member::method(close_function),
    Member::method(del_function),
};

}  // namespace

extern const ClassSpec FileSystemObserver_class{.name = "FileSystemObserver", .qualname = "FileSystemObserver",
                                                .line = 196, .base = "_FileSystemEventHandler", .members = members};

}  // namespace zoru
