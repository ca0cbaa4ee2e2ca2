#include "base/chan.h"
#include "base/select.h"

#include <gtest/gtest.h>

namespace talvor::base {
namespace {

TEST(Chan, BufferedSendRecv) {
  auto ch = Chan<int>::make(2);
  ch.send(1);
  ch.send(2);
  EXPECT_EQ(ch.len(), 2u);
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_EQ(ch.recv(), 2);
}

}  // namespace
}  // namespace talvor::base
