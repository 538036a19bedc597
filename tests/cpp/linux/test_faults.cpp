// Queued faults: each function's in the order they were queued, each used
// once, apart from every other function's, also while threads take them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "winplat/control.h"

namespace {

constexpr const char *ASSERTION = "WebAuthNAuthenticatorGetAssertion";
constexpr const char *REGISTRATION = "WebAuthNAuthenticatorMakeCredential";
constexpr const char *CANCELLATION_ID = "WebAuthNGetCancellationId";

// A distinct failure code per number.
HRESULT code(std::uint32_t n) { return static_cast<HRESULT>(0x80000000u | n); }

class Faults : public testing::Test {
protected:
    void SetUp() override { winplat::reset(); }
    void TearDown() override {
        EXPECT_TRUE(winplat::misuses().empty());
        winplat::reset();
    }
};

TEST_F(Faults, EachFunctionTakesItsOwnInTheOrderQueued) {
    winplat::fail_next(ASSERTION, code(1));
    winplat::fail_next(REGISTRATION, code(2));
    winplat::fail_next(ASSERTION, code(3));
    EXPECT_EQ(winplat::take_fault(CANCELLATION_ID), std::nullopt);
    EXPECT_EQ(winplat::take_fault(REGISTRATION), code(2));
    EXPECT_EQ(winplat::take_fault(REGISTRATION), std::nullopt);
    EXPECT_EQ(winplat::take_fault(ASSERTION), code(1));
    EXPECT_EQ(winplat::take_fault(ASSERTION), code(3));
    EXPECT_EQ(winplat::take_fault(ASSERTION), std::nullopt);
}

TEST_F(Faults, ManyQueuedForOneFunctionLeaveTheOthersAloneAndComeOutInOrder) {
    constexpr std::uint32_t queued = 10000;
    for (std::uint32_t n = 0; n < queued; ++n) winplat::fail_next(REGISTRATION, code(n));
    winplat::fail_next(ASSERTION, code(queued));
    EXPECT_EQ(winplat::take_fault(CANCELLATION_ID), std::nullopt);
    EXPECT_EQ(winplat::take_fault(ASSERTION), code(queued));
    EXPECT_EQ(winplat::take_fault(ASSERTION), std::nullopt);
    for (std::uint32_t n = 0; n < queued; ++n) ASSERT_EQ(winplat::take_fault(REGISTRATION), code(n));
    EXPECT_EQ(winplat::take_fault(REGISTRATION), std::nullopt);
}

TEST_F(Faults, ClearingAndResetForgetEveryFunctionsFaults) {
    for (void (*forget)() : {&winplat::clear_faults, &winplat::reset}) {
        winplat::fail_next(ASSERTION, code(1));
        winplat::fail_next(REGISTRATION, code(2));
        forget();
        EXPECT_EQ(winplat::take_fault(ASSERTION), std::nullopt);
        EXPECT_EQ(winplat::take_fault(REGISTRATION), std::nullopt);
        // Queued again afterwards, they are found again: the lock-free check
        // must not have remembered "none".
        winplat::fail_next(ASSERTION, code(3));
        EXPECT_EQ(winplat::take_fault(ASSERTION), code(3));
    }
}

// Once a function's last fault is taken its flag is down, so that its later
// calls find "none" without the lock, and so is every flag after clearing.
TEST_F(Faults, NoFlagStaysUpOnceTheQueuesAreEmpty) {
    winplat::fail_next(ASSERTION, code(1));
    winplat::fail_next(ASSERTION, code(2));
    winplat::fail_next(REGISTRATION, code(3));
    EXPECT_EQ(winplat::core_footprint().functions_flagged_for_faults, 2u);
    winplat::take_fault(ASSERTION);
    EXPECT_EQ(winplat::core_footprint().functions_flagged_for_faults, 2u);
    winplat::take_fault(ASSERTION);
    EXPECT_EQ(winplat::core_footprint().functions_flagged_for_faults, 1u);
    winplat::take_fault(REGISTRATION);
    EXPECT_EQ(winplat::core_footprint().functions_flagged_for_faults, 0u);
    winplat::fail_next(ASSERTION, code(4));
    winplat::clear_faults();
    EXPECT_EQ(winplat::core_footprint().functions_flagged_for_faults, 0u);
}

// Threads take faults of two functions while another thread queues more of
// one of them: every fault is used exactly once, and each thread sees a
// function's faults in the order they were queued.
TEST_F(Faults, AQueuedFaultIsUsedExactlyOnceUnderThreads) {
    constexpr std::uint32_t per_function = 4000;
    constexpr int takers = 8;
    for (std::uint32_t n = 0; n < per_function; ++n) winplat::fail_next(REGISTRATION, code(n));
    std::atomic<bool> queueing{true};
    std::vector<std::vector<HRESULT>> taken_assertion(takers), taken_registration(takers);
    std::vector<std::thread> threads;
    for (int t = 0; t < takers; ++t) {
        threads.emplace_back([&, t] {
            for (;;) {
                const bool still_queueing = queueing.load();
                const auto assertion = winplat::take_fault(ASSERTION);
                const auto registration = winplat::take_fault(REGISTRATION);
                if (assertion) taken_assertion[t].push_back(*assertion);
                if (registration) taken_registration[t].push_back(*registration);
                if (!assertion && !registration && !still_queueing) return;
            }
        });
    }
    std::thread queuer([&] {
        for (std::uint32_t n = 0; n < per_function; ++n) winplat::fail_next(ASSERTION, code(n));
        queueing.store(false);
    });
    queuer.join();
    for (auto &thread : threads) thread.join();

    for (const auto *taken : {&taken_assertion, &taken_registration}) {
        std::vector<HRESULT> all;
        for (const auto &by_thread : *taken) {
            // Codes grow with the order they were queued in.
            EXPECT_TRUE(std::is_sorted(by_thread.begin(), by_thread.end(), [](HRESULT a, HRESULT b) {
                return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
            }));
            all.insert(all.end(), by_thread.begin(), by_thread.end());
        }
        std::vector<std::uint32_t> numbers;
        for (HRESULT c : all) numbers.push_back(static_cast<std::uint32_t>(c) & 0x7FFFFFFFu);
        std::sort(numbers.begin(), numbers.end());
        std::vector<std::uint32_t> expected(per_function);
        for (std::uint32_t n = 0; n < per_function; ++n) expected[n] = n;
        EXPECT_EQ(numbers, expected);
    }
}

}  // namespace
