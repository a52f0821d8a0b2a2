// A scripted IMAP server for the client's tests: it hands out its chunks of
// bytes in order, one chunk (or less, when the reader asks for less) per
// read. After the last chunk it stays silent, as a stalled server does: the
// read times out. A Quiet chunk is a time the server sends nothing: a
// wait for bytes passes it on the test's clock, a read waits it out.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "mail/smtp_dialogue.h"
#include "replies/imap_session.h"

class ScriptedImapBytes : public ImapByteSource {
public:
    explicit ScriptedImapBytes(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}

    bool closesAtEnd = false;  // the server closes instead of stalling
    // The test's clock, which quiet time moves on; none: quiet passes at once.
    std::chrono::steady_clock::time_point* clock = nullptr;

    static std::string Quiet(std::chrono::seconds time) { return kQuiet + std::to_string(time.count()); }

    // False, the clock moved on, while the server is quiet or stalled.
    bool WaitForBytes(std::chrono::milliseconds time)
    {
        Skip();
        if (next_ == chunks_.size()) {
            Pass(time);
            return closesAtEnd;
        }
        if (!IsQuiet()) return true;
        const auto passed = std::min(time, quietLeft_);
        Pass(passed);
        quietLeft_ -= passed;
        return false;
    }

    std::size_t Receive(char* buffer, std::size_t size) override
    {
        Skip();
        while (next_ < chunks_.size() && IsQuiet()) {
            Pass(quietLeft_);
            quietLeft_ = {};
            Skip();
        }
        if (next_ == chunks_.size()) {
            if (closesAtEnd) return 0;
            throw ETimedOutError();
        }
        const std::string& chunk = chunks_[next_];
        const std::size_t n = std::min(size, chunk.size() - offset_);
        std::memcpy(buffer, chunk.data() + offset_, n);
        offset_ += n;
        return n;
    }

private:
    static constexpr const char* kQuiet = "\x01quiet ";

    bool IsQuiet() const { return chunks_[next_].starts_with(kQuiet); }
    void Pass(std::chrono::milliseconds time)
    {
        if (clock) *clock += time;
    }
    // Moves past the chunks read to their end and the quiet times passed.
    void Skip()
    {
        for (;;) {
            if (next_ == chunks_.size()) return;
            if (IsQuiet()) {
                if (!quietStarted_) {
                    quietLeft_ = std::chrono::seconds(std::stoll(chunks_[next_].substr(std::strlen(kQuiet))));
                    quietStarted_ = true;
                }
                if (quietLeft_.count() > 0) return;
            } else if (offset_ < chunks_[next_].size()) {
                return;
            }
            ++next_;
            offset_ = 0;
            quietStarted_ = false;
        }
    }

    std::vector<std::string> chunks_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
    std::chrono::milliseconds quietLeft_{};
    bool quietStarted_ = false;
};

// The same server as a channel of the dialogue: it records what the client
// sends, "<tls host>" where TLS started. With `compresses` set it takes
// compressed bytes too, recording the lines they inflate to.
class ScriptedImapChannel : public ImapChannel {
public:
    explicit ScriptedImapChannel(std::vector<std::string> chunks) : bytes(std::move(chunks)) {}

    bool compresses = false;
    bool SendsBytes() const override { return compresses; }
    void SendBytes(const std::string& deflated) override
    {
        ScriptedImapBytes source({deflated});
        source.closesAtEnd = true;
        std::string text;
        char buffer[256];
        bool closed = false;
        do {
            text.append(buffer, clientStream_.Inflate(source, buffer, sizeof buffer, closed));
        } while (!closed);
        for (std::size_t end; (end = text.find("\r\n")) != std::string::npos; text.erase(0, end + 2))
            sent.push_back("<deflated> " + text.substr(0, end));
    }
    void LogSent(const std::string& line) override { logged.push_back(line); }

    ScriptedImapBytes bytes;
    std::vector<std::string> sent;
    std::vector<std::string> logged;  // what the session log shows of secret lines
    std::vector<std::string> received;  // what the session log shows of the server's side

    std::size_t Receive(char* buffer, std::size_t size) override { return bytes.Receive(buffer, size); }
    bool WaitForBytes(std::chrono::milliseconds time) override { return bytes.WaitForBytes(time); }
    void SendLine(const std::string& line) override { sent.push_back(line); }
    void SendSecretLine(const std::string& line, const std::string& shown) override
    {
        if (!secure_) sent.push_back("<in clear>");
        sent.push_back(line);
        logged.push_back(shown);
    }
    void SendLines(const std::vector<std::string>& lines, const std::vector<std::string>& shown) override
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == shown[i])
                SendLine(lines[i]);
            else
                SendSecretLine(lines[i], shown[i]);
        }
    }
    void StartTls(const std::string& host) override
    {
        sent.push_back("<tls " + host + ">");
        secure_ = true;
    }
    bool Secure() const override { return secure_; }
    void LogReceived(const std::string& line) override { received.push_back(line); }

private:
    bool secure_ = false;
    ImapDeflate clientStream_;
};
