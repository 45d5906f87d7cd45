/*
 * Turns the text of a driver trace into four pause lengths. read_calls splits the text into timed
 * calls, find_call then looks for the landmarks in order, each search starting at the previous
 * hit, and read_send_pauses subtracts neighbouring times. A missing landmark is reported once, at
 * the end of the chain, through `problem`.
 */
#include "send_trace.h"

#include <cstdlib>
#include <vector>

namespace linegate::bench {
namespace {

struct Call {
    long ms = 0;
    std::string name;  // "dtr", "transmit", ...
    // The whole line is kept so that find_call can also match arguments, such as " on=0".
    std::string line;
};

// The calls of a trace in order; notes ("#" lines) are left out.
std::vector<Call> read_calls(std::string_view trace) {
    std::vector<Call> calls;
    while (!trace.empty()) {
        const std::size_t end = trace.find('\n');
        const std::string line(trace.substr(0, end));
        trace.remove_prefix(end == std::string_view::npos ? trace.size() : end + 1);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // "<ms> <fn>h <name> port=..."
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        // For "120 2h dtr port=1" the blanks are at 3, 6 and 10, so the name is the 3 characters
        // from 7 on. Without a third blank the name runs to the end of the line.
        const std::size_t third = line.find(' ', second + 1);
        Call call;
        call.ms = std::strtol(line.c_str(), nullptr, 10);
        call.name = line.substr(
            second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
        call.line = line;
        calls.push_back(std::move(call));
    }
    return calls;
}

std::size_t find_call(const std::vector<Call>& calls, std::size_t from, std::string_view name,
                      std::string_view with = {}) {
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (calls[i].name == name &&
            (with.empty() || calls[i].line.find(with) != std::string::npos)) {
            return i;
        }
    }
    // The size stands for "not found"; a search starting there finds nothing either, so a miss
    // carries through to the last search.
    return calls.size();
}

}  // namespace

SendPauses read_send_pauses(std::string_view trace) {
    SendPauses pauses;
    const std::vector<Call> calls = read_calls(trace);
    const std::size_t low = find_call(calls, 0, "dtr", " on=0");
    const std::size_t high = find_call(calls, low, "dtr", " on=1");
    const std::size_t purge = find_call(calls, high, "purge");
    const std::size_t release = find_call(calls, purge, "deinit");
    // Checking `release` therefore covers all four searches. The second test demands at least one
    // call between DTR high and purge, which keeps high + 1 and purge - 1 on command calls.
    if (release >= calls.size() || high + 1 >= purge) {
        pauses.problem = "the trace does not hold DTR low, DTR high, a command, purge and release";
        return pauses;
    }
    // Calls at 0, 1000, 2010, 3010 and 4010 ms give 1000, 1010, 1000 and 1000.
    pauses.milliseconds = {
        calls[high].ms - calls[low].ms,
        calls[high + 1].ms - calls[high].ms,
        calls[purge].ms - calls[purge - 1].ms,
        calls[release].ms - calls[purge].ms,
    };
    pauses.found = true;
    return pauses;
}

}  // namespace linegate::bench
