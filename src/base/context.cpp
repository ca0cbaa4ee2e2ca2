/*
 * Builds chains of linked nodes in which each handle points at one node and each node keeps its
 * parent alive. Questions about cancellation, errors and deadlines go to the nearest cancellable
 * node up the chain, while value lookups walk all the way to the root. Cancelling runs the other
 * way: a cancellable node registers with its nearest cancellable ancestor, and cancel() passes the
 * error and cause down to the registered children. Each node's own mutex guards its error, cause,
 * timer and registrations, so a cancel may come from another thread, a timer callback or a parent.
 */
#include "base/context.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/clock.h"

namespace talvor::base {

const Error& canceled() {
  static const Error e("context canceled", kCanceled);
  return e;
}

const Error& deadlineExceeded() {
  static const Error e("context deadline exceeded", kDeadlineExceeded);
  return e;
}

namespace detail {

// One link of a context chain. Kinds: the background root, a cancellable node (withCancel,
// withDeadline), a value, a detached node that cuts cancellation off.
struct CtxNode : std::enable_shared_from_this<CtxNode> {
  enum class Kind { background, cancel, value, detached };
  explicit CtxNode(Kind k, std::shared_ptr<CtxNode> p = nullptr) : kind(k), parent(std::move(p)) {}
  ~CtxNode();

  const Kind kind;
  // Ownership runs upwards only. This link keeps every ancestor alive as long as the node, which
  // is why the raw canceller pointer stays valid.
  const std::shared_ptr<CtxNode> parent;

  // value
  const ContextKey* key = nullptr;
  std::any value;

  // cancel
  std::mutex mu;
  Chan<Unit> done;
  std::optional<Error> err;
  std::optional<Error> cause;
  std::optional<Time> deadline;
  Timer timer;
  // The nearest cancellable ancestor that this node is registered with.
  CtxNode* canceller = nullptr;
  // Weak, so a parent does not keep dropped children alive. The raw pointer as key lets a child
  // remove itself in its destructor, when its weak pointer can no longer be locked.
  std::unordered_map<CtxNode*, std::weak_ptr<CtxNode>> children;

  // The nearest cancellable node at or above this one, or null (background, detached).
  CtxNode* cancellable() {
    for (CtxNode* n = this; n; n = n->parent.get()) {
      if (n->kind == Kind::cancel) return n;
      if (n->kind == Kind::detached || n->kind == Kind::background) return nullptr;
    }
    return nullptr;
  }

  void cancel(const Error& e, const Error& c);
};

// Takes what it needs under the lock and acts after releasing it. Each child's cancel() locks this
// node's mutex again to remove itself, so calling it with the lock held would deadlock.
void CtxNode::cancel(const Error& e, const Error& c) {
  std::vector<std::shared_ptr<CtxNode>> kids;
  Timer t;
  CtxNode* up = nullptr;
  {
    std::lock_guard l(mu);
    // The first cancel wins; later ones leave err and cause as they are.
    if (err) return;
    err = e;
    cause = c;
    for (auto& [raw, weak] : children)
      if (auto k = weak.lock()) kids.push_back(std::move(k));
    children.clear();
    t = timer;
    up = canceller;
    canceller = nullptr;
  }
  done.closeOnce();
  t.stop();
  for (auto& k : kids) k->cancel(e, c);
  if (up) {
    std::lock_guard l(up->mu);
    up->children.erase(this);
  }
}

// The parent member is released only after this body has run, so the canceller still exists here.
CtxNode::~CtxNode() {
  if (kind != Kind::cancel) return;
  timer.stop();
  if (canceller) {
    std::lock_guard l(canceller->mu);
    canceller->children.erase(this);
  }
}

struct CtxAccess {
  static Context make(std::shared_ptr<CtxNode> n) { return Context(std::move(n)); }
  static const std::shared_ptr<CtxNode>& node(const Context& c) { return c.node_; }
  static CancelFunc cancelFunc(std::shared_ptr<CtxNode> n) { return CancelFunc(std::move(n)); }
};

namespace {

const std::shared_ptr<CtxNode>& backgroundNode() {
  // Never deleted, so contexts still in use during static destruction find a live root.
  static const auto* n =
      new std::shared_ptr<CtxNode>(std::make_shared<CtxNode>(CtxNode::Kind::background));
  return *n;
}

// A cancellable child of parent, linked so that cancelling the parent cancels it.
std::shared_ptr<CtxNode> newCancelNode(const Context& parent) {
  auto n = std::make_shared<CtxNode>(CtxNode::Kind::cancel, CtxAccess::node(parent));
  n->done = Chan<Unit>::make();
  n->deadline = parent.deadline();
  CtxNode* up = n->parent->cancellable();
  if (!up) return n;
  std::optional<Error> upErr, upCause;
  {
    // Checking for an earlier cancel and registering happen under one lock. Otherwise a cancel of
    // the ancestor between the two steps would miss the new child.
    std::lock_guard l(up->mu);
    if (up->err) {
      upErr = up->err;
      upCause = up->cause;
    } else {
      up->children.emplace(n.get(), n);
      std::lock_guard l2(n->mu);
      n->canceller = up;
    }
  }
  // A child of an already cancelled parent is handed out cancelled, with the parent's error and
  // cause.
  if (upErr) n->cancel(*upErr, *upCause);
  return n;
}

}  // namespace
}  // namespace detail

using detail::CtxAccess;
using detail::CtxNode;

Context::Context() : node_(detail::backgroundNode()) {}
Context Context::background() { return Context(); }

Chan<Unit> Context::done() const {
  CtxNode* n = node_->cancellable();
  return n ? n->done : Chan<Unit>();
}

std::optional<Error> Context::err() const {
  CtxNode* n = node_->cancellable();
  if (!n) return std::nullopt;
  std::lock_guard l(n->mu);
  return n->err;
}

std::optional<Error> Context::cause() const {
  CtxNode* n = node_->cancellable();
  if (!n) return std::nullopt;
  std::lock_guard l(n->mu);
  return n->cause;
}

std::optional<Time> Context::deadline() const {
  CtxNode* n = node_->cancellable();
  return n ? n->deadline : std::nullopt;
}

const std::any* Context::findValue(const ContextKey& key) const {
  for (CtxNode* n = node_.get(); n; n = n->parent.get())
    if (n->kind == CtxNode::Kind::value && n->key == &key) return &n->value;
  return nullptr;
}

void CancelFunc::operator()(std::optional<Error> cause) const {
  if (!node_) return;
  node_->cancel(canceled(), cause ? *cause : canceled());
}

WithCancel withCancel(const Context& parent) {
  auto n = detail::newCancelNode(parent);
  return {CtxAccess::make(n), CtxAccess::cancelFunc(n)};
}

const WithCancel& CancelSlot::next() {
  // The error is also set when the parent was cancelled, so a dead context is never handed out
  // again.
  if (!cur_ || cur_->ctx.err()) cur_ = withCancel(parent_);
  return *cur_;
}

void CancelSlot::finish() {
  if (!cur_) return;
  const std::shared_ptr<CtxNode>& n = CtxAccess::node(cur_->ctx);
  // Ours: the context and the cancel function; the node's own done channel.
  if (n.use_count() == 2 && n->done.handles() == 1 && !cur_->ctx.err()) return;
  cur_->cancel();
  cur_.reset();
}

WithCancel withDeadline(const Context& parent, Time deadline, Clock& clock) {
  // The parent ends first, so no timer of its own is needed; the new node has already copied the
  // parent's deadline.
  if (auto pd = parent.deadline(); pd && pd->before(deadline)) return withCancel(parent);
  auto n = detail::newCancelNode(parent);
  n->deadline = deadline;
  const Duration left = deadline.sub(clock.now());
  if (left <= Duration::zero()) {
    n->cancel(deadlineExceeded(), deadlineExceeded());
  } else {
    // A strong pointer here would let the pending timer keep a context alive after all its handles
    // are gone.
    std::weak_ptr<CtxNode> weak = n;
    Timer t = clock.afterFuncInline(left, [weak] {
      if (auto s = weak.lock()) s->cancel(deadlineExceeded(), deadlineExceeded());
    });
    // The node may have been cancelled before its timer could be stored. That cancel() had no
    // timer to stop, so it is stopped here.
    std::lock_guard l(n->mu);
    if (n->err)
      t.stop();
    else
      n->timer = t;
  }
  return {CtxAccess::make(n), CtxAccess::cancelFunc(n)};
}

WithCancel withTimeout(const Context& parent, Duration d, Clock& clock) {
  return withDeadline(parent, clock.now().add(d), clock);
}

Context withValue(const Context& parent, const ContextKey& key, std::any value) {
  auto n = std::make_shared<CtxNode>(CtxNode::Kind::value, CtxAccess::node(parent));
  n->key = &key;
  n->value = std::move(value);
  return CtxAccess::make(n);
}

// The parent link stays, so findValue() walks through this node, while cancellable() stops at it.
Context detached(const Context& parent) {
  return CtxAccess::make(
      std::make_shared<CtxNode>(CtxNode::Kind::detached, CtxAccess::node(parent)));
}

}  // namespace talvor::base
