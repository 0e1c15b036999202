/*
 * Numbers each command and matches answers to it by that number. A command that send leaves
 * unanswered becomes the owed one, which awaitOwedAnswer settles before the region is reused.
 */
#include "client/NumberedCommands.h"

#include "client/OsShim.h"
#include "core/ipc/CommandNumber.h"
#include "core/platform/Clock.h"

namespace zovizid::client {

NumberedCommands::Answer NumberedCommands::awaitAnswer(const Channel& channel, uint32_t number, unsigned ms) const {
    Answer answer;
    const int64_t deadline = platform::steadyNow() + static_cast<int64_t>(ms) * 1'000'000;
    for (;;) {
        // The deadline is fixed, so answers passed over do not extend the wait: with 5000 ms, one
        // arriving after 2000 leaves 3000.
        const int64_t left = deadline - platform::steadyNow();
        if (left < 0) {
            answer.wait = 2;
            return answer;
        }
        answer.wait = zovizid_SemaphoreWait(channel.answers, static_cast<uint64_t>(left / 1'000'000));
        if (answer.wait != 0) return answer;
        if (ipc::loadCommandNumber(channel.region, numberOffset_) == (number | ipc::kCommandAnswered)) return answer;
        ++answer.passedOver;
    }
}

NumberedCommands::Answer NumberedCommands::awaitOwedAnswer(const Channel& channel, unsigned ms) {
    if (owed_ == 0) return Answer{};
    const Answer answer = awaitAnswer(channel, owed_, ms);
    // A failed wait keeps the debt, so the next attempt waits for the same number again.
    if (answer.wait == 0) forgetOwedAnswer();
    return answer;
}

NumberedCommands::Answer NumberedCommands::send(const Channel& channel, uint32_t command, unsigned ms) {
    sequence_ = ipc::commandNumberAfter(sequence_);
    // The number must be in place before the post that announces the command.
    ipc::storeCommandNumber(channel.region, numberOffset_, sequence_);
    zovizid_SemaphorePost(channel.commands, 1, nullptr);
    const Answer answer = awaitAnswer(channel, sequence_, ms);
    if (answer.wait != 0) {
        owed_ = sequence_;
        owedCommand_ = command;
    }
    return answer;
}

}  // namespace zovizid::client
