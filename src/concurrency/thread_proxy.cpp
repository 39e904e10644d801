// ThreadProxy: one callable run on a background thread; its outcome is handed
// to readers through one threading.Event.
//
// Every wait goes through the Python methods of the event and the thread,
// which release the interpreter lock while they block.
#include "concurrency/exports.hpp"
#include "concurrency/raising.hpp"
#include "module/exceptions.hpp"
#include "module/interpreter_errors.hpp"
#include "module/runtime.hpp"
#include "module/traceback.hpp"

namespace zoru {
namespace {

// The attribute names as the interpreter mangles double-underscore names inside ThreadProxy, so
// class-level Python code sees the same attributes.
const Name func_attr{"_ThreadProxy__func"};
const Name args_attr{"_ThreadProxy__args"};
const Name kwargs_attr{"_ThreadProxy__kwargs"};
const Name ready_attr{"_ThreadProxy__ready"};
const Name event_attr{"_ThreadProxy__event"};
const Name result_attr{"_ThreadProxy__result"};
const Name thread_attr{"_ThreadProxy__thread"};
const Name exception_attr{"_ThreadProxy__exception"};

// Stores the call and a fresh event, starting from not ready with no result, thread or exception.
// When startup_at_once is true, `start` is reached through attribute lookup, so a subclass
// override applies.
Ref init(Call& call, PyObject* self, PyObject* startup_at_once, PyObject* func, PyObject* args, PyObject* kwargs) {
    call.at(513);
    set_attr(self, func_attr, func);
    call.at(514);
    set_attr(self, args_attr, args);
    call.at(515);
    set_attr(self, kwargs_attr, kwargs);
    call.at(516);
    set_attr(self, ready_attr, Py_False);
    call.at(517);
    static const Name event_name{"_Event"};
    set_attr(self, event_attr, call_object(global(event_name)));
    call.at(518);
    set_attr(self, result_attr, Py_None);
    call.at(519);
    set_attr(self, thread_attr, Py_None);
    call.at(520);
    set_attr(self, exception_attr, Py_None);
    call.at(521);
    if (truthy(startup_at_once)) {
        call.at(522);
        static const Name start{"start"};
        call_method(self, start);
    }
    return none();
}

Ref start(Call& call, PyObject* self) {
    call.at(525);
    // The test is on the stored thread, which check_and_return sets back to None after joining.
    if (attr(self, thread_attr).get() != Py_None) {
        call.at(526);
        raise(captured(Builtin::ValueError), "Thread has been started. No starting again.");
    }
    call.at(527);
    static const Name thread_name{"_Thread"}, target{"target"}, backstage{"_ThreadProxy__call_at_backstage"};
    Ref thread_class = global(thread_name);
    // The worker's target is this object's bound private method, so the thread holds a reference
    // to the proxy.
    Ref body_method = attr(self, backstage);
    Ref thread = call_with_keywords(thread_class, {}, {{target, body_method}});
    // The thread is stored before it starts, so result and get called from here on pass the
    // not-started test.
    set_attr(self, thread_attr, thread);
    call.at(528);
    static const Name start_name{"start"};
    call_method(thread, start_name);
    return none();
}

// func(*args, **kwargs), with a fresh copy of the stored keywords.
// The keywords are merged before the positional arguments are made a tuple,
// in the interpreter's order.
Ref run_stored_callable(PyObject* self) {
    Ref func = attr(self, func_attr);
    Ref stored_args = attr(self, args_attr);
    Ref stored_kwargs = attr(self, kwargs_attr);
    Ref kwargs = new_dict();
    // PyDict_Update fails for a non-mapping, and that error is replaced by the star-keywords error
    // for func.
    if (PyDict_Update(kwargs, stored_kwargs) < 0) raise_star_kwargs_error(func, stored_kwargs);
    // A non-tuple with neither tp_iter nor sequence support is refused up front. For example,
    // stored args of 5 get the star-args error rather than PySequence_Tuple's TypeError.
    if (!PyTuple_CheckExact(stored_args.get()) && !Py_TYPE(stored_args.get())->tp_iter &&
        !PySequence_Check(stored_args))
        raise_star_args_not_iterable(func, stored_args);
    // An exact tuple is passed as it is; a list or other iterable is copied into a new tuple.
    Ref args = PyTuple_CheckExact(stored_args.get()) ? std::move(stored_args)
                                                      : Ref::steal(PySequence_Tuple(stored_args));
    return Ref::steal(PyObject_Call(func, args, kwargs));
}

// Runs on the worker thread. It stores either the result or the exception, then sets ready, then
// sets the event, so a reader woken by the event finds the outcome already in place.
Ref call_at_backstage(Call& call, PyObject* self) {
    call.at(532);
    try {
        Ref result = run_stored_callable(self);
        call.at(535);
        set_attr(self, result_attr, result);
    } catch (const PyError&) {
        // Whatever the callable raised is kept, with this function's entry
        // in its traceback, and raised again to the readers.
        add_traceback(call);
        // take_exception clears the pending error, so this thread function returns normally; the
        // exception object is kept for the readers.
        Ref exception = take_exception();
        call.at(534);
        set_attr(self, exception_attr, exception ? exception.get() : Py_None);
    }
    call.at(536);
    // Set before the event fires, so a true `ready` means the outcome is stored.
    set_attr(self, ready_attr, Py_True);
    call.at(537);
    static const Name set{"set"};
    Ref event = attr(self, event_attr);
    call_method(event, set);
    return none();
}

Ref ready(Call& call, PyObject* self) {
    call.at(541);
    return attr(self, ready_attr);
}

// Raises the stored exception on each call, or joins the worker once and returns the result.
// Because the thread is then cleared, later calls skip the join.
Ref check_and_return(Call& call, PyObject* self) {
    call.at(544);
    Ref exception = attr(self, exception_attr);
    if (exception.get() != Py_None) {
        call.at(545);
        // The join below is reached only when no exception was stored.
        raise_object(exception);
    }
    call.at(546);
    Ref thread = attr(self, thread_attr);
    if (thread.get() != Py_None) {
        call.at(547);
        static const Name join{"join"};
        call_method(thread, join);
        call.at(548);
        set_attr(self, thread_attr, Py_None);
    }
    call.at(549);
    return attr(self, result_attr);
}

// The test shared by `result` and `get`: no thread held and not ready.
void refuse_when_never_started(Call& call, PyObject* self, int line) {
    call.at(line);
    // Passes while a thread is stored, or, once check_and_return has cleared it, while `ready` is
    // true.
    if (attr(self, thread_attr).get() != Py_None) return;
    static const Name ready_name{"ready"};
    // Reads the `ready` property through normal lookup, so a subclass override applies.
    if (truthy(attr(self, ready_name))) return;
    call.at(line + 1);
    raise(captured(Builtin::ValueError), "Thread has not been started. You must call \"start\" first.");
}

Ref collect(PyObject* self) {
    static const Name check_and_return_name{"_ThreadProxy__check_and_return"};
    return call_method(self, check_and_return_name);
}

// The worker reading its own proxy's `result` would wait for itself forever.
void refuse_waiting_on_own_thread(PyObject* self) {
    Ref thread = attr(self, thread_attr);
    if (thread.get() == Py_None) return;
    static const Name ident{"ident"};
    Ref thread_ident = attr_or_null(thread, ident);
    // A missing or non-int ident means no check; for example, a thread that is not running yet
    // reports None.
    if (!thread_ident || !PyLong_Check(thread_ident.get())) return;
    const unsigned long worker = PyLong_AsUnsignedLong(thread_ident);
    // -1 with an error set means the ident did not fit, and the check is dropped instead of
    // failing.
    if (worker == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return;
    }
    // Once ready, the event is already set and waiting returns at once, so that case is allowed.
    if (worker == PyThread_get_thread_ident() && !truthy(attr(self, ready_attr)))
        raise(PyExc_RuntimeError, "cannot wait for the result of a thread proxy on its own thread");
}

Ref result(Call& call, PyObject* self) {
    refuse_when_never_started(call, self, 553);
    call.at(555);
    refuse_waiting_on_own_thread(self);
    static const Name wait{"wait"};
    Ref event = attr(self, event_attr);
    // With no timeout, this blocks until call_at_backstage sets the event.
    call_method(event, wait);
    call.at(556);
    return collect(self);
}

Ref get(Call& call, PyObject* self, PyObject* timeout) {
    refuse_when_never_started(call, self, 559);
    call.at(561);
    static const Name wait{"wait"};
    Ref event = attr(self, event_attr);
    // `Event.wait(timeout)` returns false when time runs out before the event is set. The worker
    // keeps running, and a later get or result can still collect its outcome.
    if (!truthy(call_method(event, wait, timeout))) {
        call.at(562);
        static const Name timeout_error{"TimeoutError"};
        // The module-level TimeoutError global is instantiated with the message and raised as an
        // instance.
        raise_object(call_object(global(timeout_error), text("Wait for thread proxy timeout!")));
    }
    call.at(563);
    return collect(self);
}

constexpr Param init_params[] = {
    {"self"},
    {"startup_at_once", Value::absent(), Value::builtin("bool")},
    {"func", Value::absent(), Value::global("_Callable")},
};
// The extra positional and keyword arguments of the call are gathered into args and kwargs, which
// init stores for the worker.
const FunctionSpec init_function{.name = "__init__", .qualname = "ThreadProxy.__init__", .line = 512,
                                 .params = init_params, .varargs = "args", .varkw = "kwargs",
                                 .body = body<init>};

const FunctionSpec start_function{.name = "start", .qualname = "ThreadProxy.start", .line = 524,
                                  .params = self_only, .body = body<start>};

const FunctionSpec call_at_backstage_function{.name = "__call_at_backstage",
                                              .qualname = "ThreadProxy.__call_at_backstage", .line = 530,
                                              .params = self_only, .body = body<call_at_backstage>};

const FunctionSpec ready_function{.name = "ready", .qualname = "ThreadProxy.ready", .line = 540,
                                  .params = self_only, .returns = Value::builtin("bool"), .body = body<ready>};

const FunctionSpec check_and_return_function{.name = "__check_and_return",
                                             .qualname = "ThreadProxy.__check_and_return", .line = 543,
                                             .params = self_only, .body = body<check_and_return>};

const FunctionSpec result_function{.name = "result", .qualname = "ThreadProxy.result", .line = 552,
                                   .params = self_only, .body = body<result>};

constexpr Param get_params[] = {{"self"}, {"timeout", Value::absent(), Value::str("float")}};
const FunctionSpec get_function{.name = "get", .qualname = "ThreadProxy.get", .line = 558, .params = get_params,
                                .body = body<get>};

// ready and result are properties, so reading `proxy.result` blocks until the callable has
// finished.
constexpr Member members[] = {
    Member::method(init_function),
    Member::method(start_function),
    Member::method(call_at_backstage_function),
    Member::property(ready_function),
    Member::method(check_and_return_function),
    Member::property(result_function),
    Member::method(get_function),
};

}  // namespace

extern const ClassSpec ThreadProxy_class{
    .name = "ThreadProxy", .qualname = "ThreadProxy", .line = 500,
    .doc = "\n\tUsage example:\n\tdef a_long_time_function(arg):\n\t\t# do something\n\t\treturn 0\n"
           "\tproxy = ThreadProxy(True, a_long_time_function, 'This is the arg')\n"
           "\t# do something while function a_long_time_function is running.\n"
           "\tresult = proxy.result  # This will wait until a_long_time_function finish\n"
           "\t# do something with result\n\t",
    .members = members};

}  // namespace zoru
