// A server that takes the request and then sends nothing ends the request after the stall time,
// with the same text as any request that got no answer.
#include <gtest/gtest.h>

#include <chrono>

#include "updates/http_client.hpp"
#include "updates/tests/test_server.hpp"

using namespace kelvo::updates;
using namespace kelvo::updates::test;

TEST(HttpStall, SilentServerEndsTheRequest) {
    TestServer server;
    Reply held{200, "OK", "{}"};
    held.hold = true;
    server.route("/m", held);
    auto url = parse_url(server.base() + "/m");
    ASSERT_TRUE(url);
    HttpRequest request{*url, "application/json", true, 1};
    auto t0 = std::chrono::steady_clock::now();
    auto r = http_get(request, [](long) { return true; });
    auto took = std::chrono::steady_clock::now() - t0;
    server.release();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error sending request for url (" + server.base() + "/m)");
    EXPECT_LT(took, std::chrono::seconds(5));
}
