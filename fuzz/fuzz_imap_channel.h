// A server for the fuzz targets of the IMAP dialogue: the fuzzer's bytes,
// handed out in reads of `step` bytes at most; a secret sent before TLS
// started aborts.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "replies/imap_session.h"

class FuzzChannel : public ImapChannel {
public:
    FuzzChannel(std::string bytes, std::size_t step, std::chrono::steady_clock::time_point* clock = nullptr)
        : bytes_(std::move(bytes)), step_(step), clock_(clock)
    {
    }

    std::size_t Receive(char* buffer, std::size_t size) override
    {
        const std::size_t n = std::min({size, step_, bytes_.size() - next_});
        std::memcpy(buffer, bytes_.data() + next_, n);
        next_ += n;
        return n;  // 0 at the end: the server closed
    }
    // With a clock, the server is silent once its bytes run out, and the
    // time passes while the client waits.
    bool WaitForBytes(std::chrono::milliseconds time) override
    {
        if (!clock_ || next_ < bytes_.size()) return true;
        *clock_ += time;
        return false;
    }
    void SendLine(const std::string&) override {}
    void SendSecretLine(const std::string&, const std::string&) override
    {
        if (!secure_) std::abort();  // a secret in clear
    }
    void StartTls(const std::string&) override { secure_ = true; }
    bool Secure() const override { return secure_; }

private:
    std::string bytes_;
    std::size_t step_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point* clock_;
    bool secure_ = false;
};
