// Callback: a list of subscribed callables behind one lock, itself callable.
//
// Every use of the list runs inside `with self._callback_list_guard:`. A
// dispatch calls the callables that were subscribed when it began, in order,
// holding the guard throughout, so other threads wait for all of it. A
// callable that reaches back into the same object on its own thread
// (subscribing, unsubscribing, clearing, dispatching again) is served at once
// by the block its thread already holds (see guarded_block.hpp); what it
// changes applies to later dispatches.
#include "concurrency/exports.hpp"
#include "concurrency/guarded_block.hpp"
#include "module/interpreter_internals.hpp"
#include "module/runtime.hpp"

namespace zoru {
namespace {

const Name callback_list{"_callback_list"};
const Name callback_list_guard{"_callback_list_guard"};

Ref init(Call& call, PyObject* self) {
    call.at(242);
    set_attr(self, callback_list, new_list());
    call.at(243);
    static const Name lock_name{"_Lock"};
    set_attr(self, callback_list_guard, call_object(global(lock_name)));
    return none();
}

// Runs `body` inside `with self._callback_list_guard:` (the with statement on `line`).
template <class Body>
void with_list(Call& call, PyObject* self, int line, Body&& body) {
    call.at(line);
    Ref guard = attr(self, callback_list_guard);
    with_guard(guard, body);
}

bool contains(PyObject* list, PyObject* callback) { return check(PySequence_Contains(list, callback)) != 0; }

Ref subscribe(Call& call, PyObject* self, PyObject* callback) {
    with_list(call, self, 246, [&] {
        call.at(247);
        Ref list = attr(self, callback_list);
        if (contains(list, callback)) return;
        call.at(248);
        static const Name append{"append"};
        Ref list_again = attr(self, callback_list);
        call_method(list_again, append, callback);
    });
    return none();
}

Ref unsubscribe(Call& call, PyObject* self, PyObject* callback) {
    with_list(call, self, 251, [&] {
        call.at(252);
        Ref list = attr(self, callback_list);
        if (!contains(list, callback)) return;
        call.at(253);
        static const Name remove{"remove"};
        Ref list_again = attr(self, callback_list);
        call_method(list_again, remove, callback);
    });
    return none();
}

Ref unsubscribe_all(Call& call, PyObject* self) {
    with_list(call, self, 256, [&] {
        call.at(257);
        static const Name clear{"clear"};
        Ref list = attr(self, callback_list);
        call_method(list, clear);
    });
    return none();
}

// callback(*args, **kwargs), each call with its own copy of the keywords.
Ref call_subscriber(PyObject* callback, PyObject* args, PyObject* kwargs) {
    if (PyDict_GET_SIZE(kwargs) == 0)
        return Ref::steal(PyObject_Vectorcall(callback, &PyTuple_GET_ITEM(args, 0),
                                              static_cast<size_t>(PyTuple_GET_SIZE(args)), nullptr));
    Ref own_keywords = Ref::steal(PyDict_Copy(kwargs));
    return Ref::steal(PyObject_Call(callback, args, own_keywords));
}

Ref dispatch(Call& call, PyObject* self, PyObject* args, PyObject* kwargs) {
    call.at(260);
    // Made empty here, and sized for all subscribers once they are known.
    Ref results;
    with_list(call, self, 261, [&] {
        call.at(262);
        Ref list = attr(self, callback_list);
        // The callables of this dispatch, fixed as it begins.
        Ref subscribers = PyTuple_CheckExact(list.get()) ? std::move(list) : Ref::steal(PySequence_Tuple(list));
        const Py_ssize_t count = PyTuple_GET_SIZE(subscribers.get());
        results = presized_dict(count);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* callback = PyTuple_GET_ITEM(subscribers.get(), i);
            call.at(263);
            Ref value = call_subscriber(callback, args, kwargs);
            check(PyDict_SetItem(results, callback, value));
        }
    });
    call.at(264);
    return results ? std::move(results) : new_dict();
}

const FunctionSpec init_function{
    .name = "__init__", .qualname = "Callback.__init__", .line = 241, .params = self_only, .body = body<init>};

constexpr Param subscribe_params[] = {{"self"}, {"callback", Value::absent(), Value::global("_Callable")}};
const FunctionSpec subscribe_function{.name = "subscribe", .qualname = "Callback.subscribe", .line = 245,
                                      .params = subscribe_params, .body = body<subscribe>};

const FunctionSpec unsubscribe_function{.name = "unsubscribe", .qualname = "Callback.unsubscribe", .line = 250,
                                        .params = subscribe_params, .body = body<unsubscribe>};

const FunctionSpec unsubscribe_all_function{.name = "unsubscribe_all", .qualname = "Callback.unsubscribe_all",
                                            .line = 255, .params = self_only, .body = body<unsubscribe_all>};

const FunctionSpec call_function{.name = "__call__", .qualname = "Callback.__call__", .line = 259,
                                 .params = self_only, .varargs = "args", .varkw = "kwargs",
                                 .body = body<dispatch>};

constexpr Member members[] = {
    Member::method(init_function),
    Member::method(subscribe_function),
    Member::method(unsubscribe_function),
    Member::method(unsubscribe_all_function),
    Member::method(call_function),
};

}  // namespace

extern const ClassSpec Callback_class{.name = "Callback", .qualname = "Callback", .line = 240, .members = members};

}  // namespace zoru
