// What a FileSystemObserver hands to watchdog as its event handler: a small
// object that passes each event on to the observer object through a weak
// reference. The running watchdog observer then does not keep the object
// alive, so dropping its last reference finalises it (stopping the watch).
#pragma once

#include "module/ref.hpp"

namespace zoru {

// A forwarder whose `dispatch(event)` calls `target.dispatch(event)` while
// target lives, and does nothing afterwards.
Ref event_forwarder_to(PyObject* target);

}  // namespace zoru
