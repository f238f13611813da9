#include "mixer/remote/listener.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(RemoteListener, LoopbackAddresses) {
  struct Case {
    std::string_view address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true}, {"127.5.6.7", true}, {"::1", true},       {"0.0.0.0", false},
      {"::", false},       {"192.0.2.7", false}, {"localhost", false}, {"", false},
      {"::ffff:127.0.0.1", true}, {"::ffff:192.0.2.7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    EXPECT_EQ(RemoteListener::isLoopback(c.address), c.loopback);
  }
}

}  // namespace
}  // namespace quorel
