// A network whose sockets all end at once: the device search opens its sockets through it, and
// the shutdown's abbrechen() closes every one still open (a blocked read or connect returns at
// once) and refuses new ones, so no wait of the search outlasts the program.
//
// Abbruch is the shared state (its context and the sockets); AbbruchNetz hands the calls of one
// inner network through it, looking the inner network up at each call. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/net/network.h"

namespace talvor::net {

class Abbruch {
 public:
  Abbruch();
  Abbruch(const Abbruch&) = delete;
  Abbruch& operator=(const Abbruch&) = delete;

  // Cancels the context, closes every registered socket; later ones are closed as they come.
  void abbrechen();
  const base::Context& context() const { return ctx_; }
  // The connection, or its close and the cancellation when abbrechen() came first.
  base::Result<ConnPtr> merken(base::Result<ConnPtr> c);
  base::Result<PacketConnPtr> merken(base::Result<PacketConnPtr> c);

 private:
  std::mutex mu_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  bool ab_ = false;
  std::vector<std::weak_ptr<Conn>> conns_;
  std::vector<std::weak_ptr<PacketConn>> pakete_;
};

class AbbruchNetz final : public Network {
 public:
  AbbruchNetz(Abbruch& abbruch, std::function<Network&()> innen)
      : abbruch_(abbruch), innen_(std::move(innen)) {}

  base::Clock& clock() override { return innen_().clock(); }
  base::Result<ConnPtr> dial(std::string_view address, base::Duration timeout) override;
  base::Result<ConnPtr> dialContext(const base::Context& ctx, std::string_view address,
                                    base::Duration timeout) override;
  void dialViele(const base::Context& ctx, const std::vector<std::string>& adressen,
                 base::Duration timeout, size_t gleichzeitig, base::Time ende,
                 const DialFertig& fertig) override;
  base::Result<ListenerPtr> listen(std::string_view address) override;
  base::Result<PacketConnPtr> listenPacket(std::string_view address,
                                           PacketOptions opts = {}) override;

 private:
  Abbruch& abbruch_;
  std::function<Network&()> innen_;
};

}  // namespace talvor::net
