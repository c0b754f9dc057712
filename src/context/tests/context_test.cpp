/*
 * Checks that generate_context fills every part of a Context when given an empty asset table. It
 * also checks that build_context_on_thread runs the builder on a different, named thread with a
 * stack of at least 8 MiB and returns what the builder made. Finally it checks that a panic, or a
 * thrown exception, inside the builder ends the process with exit code 101 and a "panicked during
 * creation" message.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "context/context.hpp"
#include "main/panic.hpp"

using namespace kelvo;

TEST(Context, GenerateFillsEveryPart) {
    Context c = generate_context(AssetTable{});
    EXPECT_EQ(c.config.product_name, "Kelvo IDE");
    EXPECT_EQ(c.package.version.text(), "0.1.0-build.35");
    ASSERT_TRUE(c.assets);
    EXPECT_EQ(c.assets->asset_count(), 0u);
    EXPECT_FALSE(c.assets->get_asset("/index.html"));
    EXPECT_EQ(c.access.allowed.size(), 97u);
    EXPECT_FALSE(c.default_icon);
}

TEST(Context, BuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    pthread_t caller = pthread_self();
    size_t stack = 0;
    bool other_thread = false;
    char name[32] = {};
    // The lambda writes into the caller's locals by reference, and they are read only after the
    // call returns, so the test relies on the builder having finished by then.
    Context c = build_context_on_thread([&] {
        other_thread = !pthread_equal(caller, pthread_self());
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        return generate_context(AssetTable{});
    });
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    // Linux keeps at most 15 bytes of a thread name plus the NUL, so only the first 15 of the 32
    // characters are expected back.
    EXPECT_EQ(std::string(name), std::string(kContextThreadName).substr(0, 15));
    EXPECT_EQ(std::string(kContextThreadName).size(), 32u);
    EXPECT_EQ(c.package.name, "Kelvo IDE");
}

TEST(ContextDeathTest, APanicWhileBuildingEndsTheProcessWith101) {
    // The threadsafe style re-runs the test binary for the death test, which suits a process that
    // starts threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install_panic_hook(std::nullopt);
            build_context_on_thread([]() -> Context { panic("broken configuration"); });
        },
        testing::ExitedWithCode(101), "panic: broken configuration at .*\n(.|\n)*panicked during creation");
    // A plain exception from the builder must end the process the same way a panic does.
    EXPECT_EXIT(build_context_on_thread([]() -> Context { throw std::runtime_error("thrown"); }),
                testing::ExitedWithCode(101), "panicked during creation");
}
