/*
 * Wraps an error that carries a kind and a typed detail, then checks that both are still found
 * from the outside and after the trip through a Result.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace talvor::base {
namespace {

constexpr ErrorKind kBelegt{"belegt"};
constexpr ErrorKind kAnderes{"anderes"};

struct PortDetail {
  int port;
};

TEST(Error, KindAndDetailAreFoundThroughTheChain) {
  Error inner = Error::withDetail("address already in use", PortDetail{7061}, &kBelegt);
  Error outer = Error::wrap("Der Port 7061 ist belegt: address already in use", {inner});
  EXPECT_EQ(outer.message(), "Der Port 7061 ist belegt: address already in use");
  EXPECT_TRUE(outer.is(kBelegt));
  EXPECT_FALSE(outer.is(kAnderes));
  ASSERT_NE(outer.as<PortDetail>(), nullptr);
  EXPECT_EQ(outer.as<PortDetail>()->port, 7061);
  // The lookup goes by exact type: PortDetail holds an int, yet asking for int gives null.
  EXPECT_EQ(outer.as<int>(), nullptr);

  Result<int> r = fail(outer);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(kBelegt));
}

}  // namespace
}  // namespace talvor::base
