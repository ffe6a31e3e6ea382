// The session lock on one thread: a fault poisons it for every later call.
// (Its behaviour across threads is in test_session_threads.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "state/poison_lock.hpp"

using namespace orvane;

namespace {

TEST(PoisonLock, FaultPoisonsEveryLaterCall) {
    PoisonLock lock("Failed to lock Session core");
    EXPECT_EQ(lock.run([] { return 7; }), 7);
    EXPECT_FALSE(lock.poisoned());

    EXPECT_THROW(lock.run([]() -> int { throw InternalFault("Out of bounds access"); }),
                 InternalFault);
    EXPECT_TRUE(lock.poisoned());

    bool ran = false;
    try {
        lock.run([&] { ran = true; });
        FAIL() << "a poisoned lock must refuse";
    } catch (const InternalFault& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to lock Session core", 0), 0u);
    }
    EXPECT_FALSE(ran);
}

}  // namespace
