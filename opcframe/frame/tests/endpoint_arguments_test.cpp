/*
 * Checks that parseEndpointArguments takes --address and --port out of argv, in either the "--opt
 * value" or the "--opt=value" form. It lays them over the default setting and returns the
 * remaining arguments, program name first, in rest. An invalid value yields error text and no
 * override.
 */
#include <gtest/gtest.h>

#include <vector>

#include "opcframe/frame/endpoint_setting.h"

namespace kelm::opcframe {
namespace {

EndpointArguments parse(std::vector<const char*> args) {
  return parseEndpointArguments(static_cast<int>(args.size()), args.data(),
                                EndpointSetting{"127.0.0.1", 4841});
}

TEST(EndpointArguments, OverridesAndLeavesTheRestForTheFrame) {
  struct Case {
    std::vector<const char*> args;
    std::string address;
    std::uint16_t port;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"rs485opc", "-Embedding", "--port", "4900"}, "127.0.0.1", 4900, {"rs485opc", "-Embedding"}},
      {{"rs485opc", "--address=0.0.0.0", "/c"}, "0.0.0.0", 4841, {"rs485opc", "/c"}},
      {{"rs485opc", "--port=5000", "--address", "::1"}, "::1", 5000, {"rs485opc"}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.args);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    ASSERT_TRUE(parsed.override.has_value());
    EXPECT_EQ(parsed.override->address, c.address);
    EXPECT_EQ(parsed.override->port, c.port);
    EXPECT_EQ(parsed.rest, c.rest);
  }
  // With neither option present there is no override at all, not one equal to the default.
  const auto none = parse({"rs485opc", "-Embedding"});
  EXPECT_FALSE(none.override.has_value());
  EXPECT_EQ(none.rest, (std::vector<std::string>{"rs485opc", "-Embedding"}));
}

TEST(EndpointArguments, BadValuesAreRefused) {
  // The refused cases are: a missing value, port 0, a port above 65535, trailing non-digits, an
  // empty address and an address with a blank.
  for (const auto& args : std::vector<std::vector<const char*>>{{"rs485opc", "--port"},
                                                                {"rs485opc", "--port", "0"},
                                                                {"rs485opc", "--port", "65536"},
                                                                {"rs485opc", "--port=48x"},
                                                                {"rs485opc", "--address="},
                                                                {"rs485opc", "--address", "a b"}}) {
    const auto parsed = parse(args);
    EXPECT_FALSE(parsed.error.empty()) << args.back();
    EXPECT_FALSE(parsed.override.has_value());
  }
}

}  // namespace
}  // namespace kelm::opcframe
