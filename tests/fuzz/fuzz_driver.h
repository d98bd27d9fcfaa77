#pragma once

// A bounded random-input loop for the readers that take text from outside the program: each
// target runs its corpus as it is, then mutated copies of it for a fixed time. Sanitizers catch
// memory faults; the loop itself catches an escaped exception or a broken property, prints the
// seed and the input, keeps the input in a file and fails.
//
//   <target> --corpus DIR [--seconds S] [--seed N] [--runs N]
//
// The same seed replays the same inputs in the same order; --runs bounds the loop by count
// instead of time, to replay a failure exactly.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

struct Target {
    std::string_view name;
    // Pieces worth splicing in: the record's keys, values of its types, troublesome tokens.
    std::vector<std::string> dictionary;
    // Reads one input; an error is a property the answer broke.
    std::function<std::expected<void, std::string>(std::string_view input)> run_one;
};

int run(int argc, char** argv, const Target& target);

// The property of a file's reader: what it reads from any text is written and read back
// unchanged. `write` may refuse a value the file cannot carry (answering an error).
template <typename Parse, typename Write>
std::expected<void, std::string> reads_back(std::string_view input, Parse&& parse, Write&& write) {
    const auto read = parse(input);
    if (!read) {
        return {};
    }
    const std::expected<std::string, std::string> text = write(*read);
    if (!text) {
        return {};
    }
    const auto again = parse(*text);
    if (!again || *again != *read) {
        return std::unexpected("the value does not read back from its own file: " + *text);
    }
    return {};
}

}  // namespace velmora::fuzz
