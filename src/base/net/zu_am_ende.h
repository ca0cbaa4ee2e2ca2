// Closes a connection when the scope ends, as a deferred Close() would; the close error is of no
// use to a caller that is already leaving.
#pragma once

namespace talvor::net {

template <class C>
class ZuAmEnde {
 public:
  explicit ZuAmEnde(C& c) : c_(c) {}
  ZuAmEnde(const ZuAmEnde&) = delete;
  ZuAmEnde& operator=(const ZuAmEnde&) = delete;
  ~ZuAmEnde() { (void)c_.close(); }

 private:
  C& c_;
};

}  // namespace talvor::net
