/*
 * Builds errors around one shared block and searches the tree of wrapped causes.
 */
#include "base/error.h"

namespace talvor::base {

Error::Error(std::string message, const ErrorKind* kind) : impl_(std::make_shared<Impl>()) {
  impl_->message = std::move(message);
  impl_->kind = kind;
}

Error Error::wrap(std::string message, std::vector<Error> causes, const ErrorKind* kind) {
  Error e(std::move(message), kind);
  e.impl_->causes = std::move(causes);
  return e;
}

// Checks this error first, then each cause depth first, comparing kinds by address and not by
// name.
bool Error::is(const ErrorKind& k) const {
  if (impl_->kind == &k) return true;
  for (const Error& c : impl_->causes)
    if (c.is(k)) return true;
  return false;
}

}  // namespace talvor::base
