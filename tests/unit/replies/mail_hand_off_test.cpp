// Mails handed to a thread of their own: handled in the order they came,
// all of them by the time Drain returns, and never more than the bound
// waiting while the handler is slow.
#include "replies/mail_hand_off.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

TEST(MailHandOff, HandlesEveryMailInOrderAndDrainWaitsForThem)
{
    std::vector<std::string> handled;
    MailHandOff handOff([&handled](std::string mail) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        handled.push_back(std::move(mail));
    });
    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i) {
        sent.push_back("mail " + std::to_string(i));
        handOff.Add(sent.back());
    }
    handOff.Drain();
    EXPECT_EQ(handled, sent);
}

TEST(MailHandOff, ASlowHandlerHoldsBackTheSenderAtTheBound)
{
    std::atomic<bool> open{false};
    std::atomic<int> handled{0};
    MailHandOff handOff([&](std::string) {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++handled;
    });
    const std::string half(MailHandOff::kMostWaitingBytes / 2, 'x');
    std::atomic<int> added{0};
    std::thread sender([&] {
        for (int i = 0; i < 4; ++i) {
            handOff.Add(half);
            ++added;
        }
    });
    for (int waited = 0; added < 2 && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a third, which must not go
    EXPECT_EQ(added, 2) << "two halves fill the bound, the one in hand included";
    open = true;
    sender.join();
    handOff.Drain();
    EXPECT_EQ(handled, 4);
}

TEST(MailHandOff, AMailLargerThanTheBoundStillGoesWhenNoneWaits)
{
    std::size_t got = 0;
    {
        MailHandOff handOff([&got](std::string mail) { got = mail.size(); });
        handOff.Add(std::string(MailHandOff::kMostWaitingBytes * 3, 'y'));
    }  // the end handles what waits
    EXPECT_EQ(got, MailHandOff::kMostWaitingBytes * 3);
}
