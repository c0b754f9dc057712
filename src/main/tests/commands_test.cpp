// Every command of the table is installed or answers as not available, never as not found.
#include <gtest/gtest.h>

#include <future>

#include "main/dispatcher.hpp"
#include "main/headless.hpp"

using namespace kelvo;

TEST(AllCommands, EveryNameIsRoutedAndRejectsBadArguments) {
    install_all_commands();
    App app(std::make_shared<PrintingEventSink>(false), std::make_shared<HeadlessDialogs>());
    for (const auto& c : command_table()) {
        if (c.args.empty()) continue;
        std::promise<Result<Json>> p;
        auto f = p.get_future();
        // a number fits none of the first arguments' types
        Json args = Json::object();
        args[c.args.front().key] = Json::array({1});
        ASSERT_TRUE(dispatch_command(app, c.name, args, [&](Result<Json> r) { p.set_value(std::move(r)); })) << c.name;
        auto r = f.get();
        if (c.args.front().type == ArgType::StringArray || c.args.front().type == ArgType::RecordArray ||
            c.args.front().type == ArgType::Record)
            continue;
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().rfind(std::string("invalid args `") + c.args.front().key + "` for command `" + c.name + "`", 0), 0u)
            << r.error();
    }
}
