#include "base/net/network.h"

#include "base/clock.h"

namespace talvor::net {
namespace {

class RealNetwork final : public Network {
 public:
  base::Clock& clock() override { return base::realClock(); }
  base::Result<ConnPtr> dial(std::string_view address, base::Duration timeout) override {
    return net::dial(address, timeout);
  }
  base::Result<ListenerPtr> listen(std::string_view address) override {
    return net::listen(address);
  }
  base::Result<PacketConnPtr> listenPacket(std::string_view address,
                                           PacketOptions opts) override {
    return net::listenPacket(address, opts);
  }
};

}  // namespace

Network& realNetwork() {
  static RealNetwork net;
  return net;
}

}  // namespace talvor::net
