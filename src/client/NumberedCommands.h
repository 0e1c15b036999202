// The client's half of a command channel whose answers name their command
// (ipc/CommandNumber.h): the global channel and each device's command
// channel. Every command sent is numbered in the region; an answer is taken
// only for the command whose number it carries, and one to another command is
// passed over. A command whose answer did not come in time is owed one: the
// service may still be working on it, in the region, so the next command
// waits for that late answer before it writes anything there.
//
// Not thread-safe: the caller sends its commands under one lock (the API
// lock for the global channel, the device mutex for a device's).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovizid::client {

class NumberedCommands {
public:
    // The channel's semaphores (the client posts `commands`, the service
    // `answers`) and the region with the number at numberOffset.
    struct Channel {
        void* commands = nullptr;
        void* answers = nullptr;
        void* region = nullptr;
    };

    // The outcome of a wait for an answer.
    struct Answer {
        int wait = 0;             // 0 answered; else the semaphore wait's result (2 timed out, 1 dead)
        unsigned passedOver = 0;  // answers to other commands taken meanwhile
    };

    explicit NumberedCommands(size_t numberOffset) : numberOffset_(numberOffset) {}

    // The number of the last command sent.
    uint32_t lastNumber() const { return sequence_; }
    // Whether a command's answer is owed, its number and its command word.
    bool answerOwed() const { return owed_ != 0; }
    uint32_t owedNumber() const { return owed_; }
    uint32_t owedCommand() const { return owedCommand_; }
    // Waits up to ms for the owed answer (at once answered when none is owed);
    // once it came the region is free again.
    Answer awaitOwedAnswer(const Channel& channel, unsigned ms);
    // Numbers the command whose word is `command` in the region, posts it and
    // waits up to ms for its answer; unanswered, it is owed.
    Answer send(const Channel& channel, uint32_t command, unsigned ms);
    // A region made anew owes nothing. The numbering goes on: a late answer
    // from the region before must not match the next command.
    void forgetOwedAnswer() {
        owed_ = 0;
        owedCommand_ = 0;
    }

private:
    Answer awaitAnswer(const Channel& channel, uint32_t number, unsigned ms) const;

    const size_t numberOffset_;
    uint32_t sequence_ = 0;     // the number of the last command sent
    uint32_t owed_ = 0;         // the number of a command whose answer is owed (0: none)
    uint32_t owedCommand_ = 0;  // and its command word
};

}  // namespace zovizid::client
