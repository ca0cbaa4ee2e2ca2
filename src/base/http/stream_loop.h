// Event streams that wait without a thread of their own.
//
// A handler whose answer is an event stream may hand the rest of it to the server's loop
// instead of waiting in its own thread. It takes the waker of its request's StreamLoop
// (Request::streamLoop(); absent where the connection has no loop, as with a recorder in tests
// or a connection of its own thread) before it writes the stream's head, gives the waker to its
// producers, writes what the stream starts with, hands a StreamPump to hold() and returns.
//
// The server then runs pump() on one of its loop threads, as a turn of the connection,
// whenever the waker was called; pump() writes what is pending through the writer it gets
// (the stream's own, as the handler had it) and returns whether the stream goes on. Once the
// request's context has ended (the client left, the server shuts down, a write failed), the
// stream ends without a further pump(); an ended stream's answer is completed as if its
// handler had returned then, and the pump is dropped. A pump's writes do not wait for a
// client that reads slowly: what its socket does not take at once is kept and written as the
// socket takes more (the loop waits for that in its poller, without a thread), and the pump
// runs again only once all of it went out; a client that takes too little for too long (the
// progress timeout and the minimum rate, as for any answer) is cut and its stream ends, and
// those bytes count against the bound of unsent bytes. A pump that blocks otherwise holds its
// loop thread like any long turn, and the server puts a fresh thread in the loop in its place.
// A pump never touches the request it was made for.
#pragma once

#include <memory>

#include "base/http/response_writer.h"

namespace talvor::http {

class StreamPump {
 public:
  virtual ~StreamPump() = default;
  virtual bool pump(ResponseWriter& w) = 0;
};

// Brings a held stream's pump to a loop thread. From any thread and at any time, also after
// the stream or the server has ended (then it does nothing); calls before the pump runs
// coalesce into one run, and one during a run brings another.
class StreamWaker {
 public:
  virtual ~StreamWaker() = default;
  virtual void wake() = 0;
};

class StreamLoop {
 public:
  virtual ~StreamLoop() = default;
  virtual std::shared_ptr<StreamWaker> waker() = 0;
  // Takes the stream over; the handler returns right after and touches its writer no more.
  virtual void hold(std::shared_ptr<StreamPump> pump) = 0;
};

}  // namespace talvor::http
