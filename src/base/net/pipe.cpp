/*
 * Joins two connection ends through unbuffered channels, so bytes pass straight from the writer's
 * memory into the reader's buffer. A write offers its bytes as a slice, a read copies what fits
 * and answers with the count, and the writer offers the rest until nothing is left. The ends share
 * the channels of both directions and those whose closing marks a closed end or a finished writing
 * side; the waits for a partner also watch such marks and a deadline.
 */
#include "base/net/pipe.h"

#include <algorithm>
#include <mutex>

#include "base/chan.h"
#include "base/clock.h"
#include "base/net/chan_deadline.h"
#include "base/net/errors.h"
#include "base/select.h"

namespace talvor::net {
namespace {

using base::Chan;
using base::Unit;

base::Error closedPipe() { return base::Error("io: read/write on closed pipe", kClosed); }

struct Wires {
  Chan<std::string_view> data;  // the writer's bytes, handed over one slice at a time
  Chan<size_t> taken;           // how many of them the reader took
};

class PipeEnd final : public Conn {
 public:
  PipeEnd(base::Clock& clock, Wires rd, Wires wr, Chan<Unit> localDone, Chan<Unit> remoteDone,
          Chan<Unit> localWrDone, Chan<Unit> remoteWrDone)
      : rd_(rd),
        wr_(wr),
        localDone_(localDone),
        remoteDone_(remoteDone),
        localWrDone_(localWrDone),
        remoteWrDone_(remoteWrDone),
        readDeadline_(clock),
        writeDeadline_(clock),
        writeTurn_(Chan<Unit>::make(1)) {}

  base::Result<size_t> read(std::span<char> buf) override {
    // Closed here is asked before closed there, so an end closed on both sides reports the closed
    // pipe and not EOF.
    if (chanClosed(localDone_)) return base::fail(closedPipe());
    if (chanClosed(remoteDone_) || chanClosed(remoteWrDone_)) return base::fail(eofError());
    Chan<Unit> deadline = readDeadline_.wait();
    if (chanClosed(deadline)) return base::fail(timeoutError("read", "pipe", "", ""));
    base::Result<size_t> res = size_t{0};
    base::select(
        base::recvCase(rd_.data,
                       [&](std::optional<std::string_view> bw) {
                         size_t n = std::min(buf.size(), bw->size());
                         std::copy_n(bw->data(), n, buf.data());
                         // The slice still points into the writer's memory, and the writer is held
                         // until this count arrives. The copy must come first; after the send the
                         // bytes may be gone.
                         rd_.taken.send(n);
                         res = n;
                       }),
        base::recvCase(localDone_, [&] { res = base::fail(closedPipe()); }),
        base::recvCase(remoteDone_, [&] { res = base::fail(eofError()); }),
        base::recvCase(remoteWrDone_, [&] { res = base::fail(eofError()); }),
        base::recvCase(deadline, [&] { res = base::fail(timeoutError("read", "pipe", "", "")); }));
    return res;
  }

  base::Result<size_t> write(std::string_view b) override {
    if (chanClosed(localDone_) || chanClosed(remoteDone_) || chanClosed(localWrDone_))
      return base::fail(closedPipe());
    Chan<Unit> deadline = writeDeadline_.wait();
    if (chanClosed(deadline)) return base::fail(timeoutError("write", "pipe", "", ""));

    // One writer at a time, so the bytes of two writes never interleave. The turn is a
    // channel, so a writer waiting for it still sees close and deadlines.
    std::optional<base::Error> err;
    auto stopCases = [&](auto&&... first) {
      return base::select(
          std::forward<decltype(first)>(first)...,
          base::recvCase(localDone_, [&] { err = closedPipe(); }),
          base::recvCase(remoteDone_, [&] { err = closedPipe(); }),
          base::recvCase(deadline, [&] { err = timeoutError("write", "pipe", "", ""); }));
    };
    stopCases(base::sendCase(writeTurn_, Unit{}));
    if (err) return base::fail(*err);

    size_t n = 0;
    bool once = true;
    // The first round runs even for empty data, so an empty write also waits for a reader, which
    // then gets 0 bytes. Ten bytes against a buffer of four go over as 4, 4 and 2.
    while (!err && (once || !b.empty())) {
      once = false;
      std::string_view slice = b;
      stopCases(base::sendCase(wr_.data, slice, [&] {
        // Neither close nor deadline is watched here: a reader that took the slice answers with
        // its count before it does anything else that can block.
        size_t nw = *wr_.taken.recv();
        b.remove_prefix(nw);
        n += nw;
      }));
    }
    // Reached after success and failure alike once the turn is held; keeping it would block later
    // writes of this end.
    writeTurn_.tryRecv();
    if (err) return base::fail(*err);
    return n;
  }

  base::Result<void> close() override {
    if (!localDone_.closeOnce()) return base::fail(closedPipe());
    return {};
  }

  base::Result<void> closeWrite() override {
    if (chanClosed(localDone_)) return base::fail(closedPipe());
    localWrDone_.closeOnce();
    return {};
  }

  void setDeadline(base::Time t) override {
    readDeadline_.set(t);
    writeDeadline_.set(t);
  }
  void setReadDeadline(base::Time t) override { readDeadline_.set(t); }
  void setWriteDeadline(base::Time t) override { writeDeadline_.set(t); }
  std::string localAddr() const override { return "pipe"; }
  std::string remoteAddr() const override { return "pipe"; }

  bool peerGone() override {
    return chanClosed(localDone_) || chanClosed(remoteDone_) || chanClosed(remoteWrDone_);
  }

 private:
  Wires rd_;
  Wires wr_;
  Chan<Unit> localDone_;
  Chan<Unit> remoteDone_;
  Chan<Unit> localWrDone_;
  Chan<Unit> remoteWrDone_;
  ChanDeadline readDeadline_;
  ChanDeadline writeDeadline_;
  Chan<Unit> writeTurn_;
};

}  // namespace

std::pair<ConnPtr, ConnPtr> pipe(base::Clock& clock) {
  Wires ab{Chan<std::string_view>::make(), Chan<size_t>::make()};
  Wires ba{Chan<std::string_view>::make(), Chan<size_t>::make()};
  auto done1 = Chan<Unit>::make(), done2 = Chan<Unit>::make();
  auto wr1 = Chan<Unit>::make(), wr2 = Chan<Unit>::make();
  // The channels are passed crosswise: what a writes on ab is what b reads, and done1 is the local
  // mark of a and the remote mark of b.
  auto a = std::make_shared<PipeEnd>(clock, ba, ab, done1, done2, wr1, wr2);
  auto b = std::make_shared<PipeEnd>(clock, ab, ba, done2, done1, wr2, wr1);
  return {a, b};
}

}  // namespace talvor::net
